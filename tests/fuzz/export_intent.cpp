// An export batch's intent as a cut may leave it: whatever the bytes, the
// decoder gives an intent or none, and never takes a torn one as whole.
#include "formats/export_intent.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::checkIntentDecoder(fuzz::asText(data, size),
                           [](std::string_view bytes) { return truvel::decodeExportIntent(bytes).has_value(); });
  return 0;
}

// A toss batch's intent as a cut may leave it: whatever the bytes, the
// decoder tells whole, torn, damaged or empty, and never takes a torn one
// as whole.
#include "formats/toss_intent.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::checkIntentDecoder(fuzz::asText(data, size), [](std::string_view bytes) {
    return truvel::decodeIntent(bytes).state == truvel::IntentState::whole;
  });
  return 0;
}

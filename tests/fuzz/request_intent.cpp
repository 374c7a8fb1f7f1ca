// A file request's intent as a cut may leave it: whatever the bytes, the
// decoder gives an intent or none, and never takes a torn one as whole.
#include "formats/request_intent.h"
#include "fuzz_support.h"

namespace {

// Every LF ends a CR LF line. A subject's word may hold a bare LF, and
// request lines with two of them could carry a seal of their own, cut
// after which the intent reads as whole: the format cannot tell that
// apart, so such lines are left out of the torn check.
bool crLfLines(std::string_view lines) {
  for (std::size_t at = lines.find('\n'); at != std::string_view::npos; at = lines.find('\n', at + 1))
    if (at == 0 || lines[at - 1] != '\r') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::checkIntentDecoder(fuzz::asText(data, size), [](std::string_view bytes) {
    const auto intent = truvel::decodeRequestIntent(bytes);
    return intent && crLfLines(intent->lines);
  });
  return 0;
}

/*
 * Turns an absent 16-bit value into a raised overflow, otherwise hands it back.
 */
#include "report/report_forms.h"

#include <string>

namespace truvel {

int16_t int16OrOverflow(std::optional<int16_t> value, std::string_view number) {
  if (!value) raiseLimit(code::overflow, std::string(number) + " does not fit -32768 to 32767");
  return *value;
}

}  // namespace truvel

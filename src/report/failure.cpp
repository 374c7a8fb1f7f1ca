/*
 * Turns an absent 16-bit result into a thrown overflow failure.
 */
#include "report/failure.h"

namespace truvel {

int16_t int16OrOverflow(std::optional<int16_t> value) {
  if (!value) raiseFailure(code::overflow);
  return *value;
}

}  // namespace truvel

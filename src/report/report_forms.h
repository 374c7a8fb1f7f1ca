// How a fatal failure is reported: the form of the report, which names the
// group of the routine the failure happened in, and the number rule whose
// breach is a failure of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "report/failure_codes.h"

namespace truvel {

// Fatal reports name the group of the routine a failure happened in:
// How a fatal report writes the line number, by the group of the routine
// the failure happened in: "line 12" (plainLine) or "line # 12" (hashLine).
enum class ReportForm : int { unset = 0, plainLine, hashLine };

/// Runs `body`; a failure raised in it that no inner routine has claimed is
/// reported in `form` (each routine reports in the form of its own group).
template <class Body>
decltype(auto) inReportForm(ReportForm form, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (Failure& failure) {
    if (failure.form == ReportForm::unset) failure.form = form;
    throw;
  }
}

/// The value, or a fatal overflow (code 6) when there is none, whose line
/// is `number` ("Number in -#40000") and the limit it broke.
int16_t int16OrOverflow(std::optional<int16_t> value, std::string_view number);

}  // namespace truvel

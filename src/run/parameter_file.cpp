/*
 * Reads the settings strictly by line position, so the order of the calls decides which setting a
 * line becomes. One reader is advanced through two helpers: one reports that the lines have run
 * out, the other treats that as a failure. A missing file or a line that is not a number throws
 * RunEnd, and whatever was stored before that stays in the caller's settings.
 */
#include "run/parameter_file.h"

#include <optional>
#include <string>

#include "host/file.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"
#include "run/exit_statuses.h"
#include "run/run_context.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// A value that may carry a comment after ';'.
std::string cutComment(const std::string& line) {
  // "Jane Doe  ; sysop" gives "Jane Doe": the blanks before the semicolon go too.
  std::string value = trimBlanks(line);
  auto semicolon = value.find(';');
  if (semicolon != std::string::npos) value = trimTrailingBlanks(value.substr(0, semicolon));
  return value;
}

}  // namespace

void readParameterFile(RunHost& host, RunSettings& s) {
  inReportForm(ReportForm::plainLine, [&] {
    host::File file;
    FileResult opened = file.open(host.fs.resolve(parameterFileName), host::OpenMode::read);
    if (opened.missing()) {
      host.console.writeLine("KOMBPARM.KMB is not in the default directory!  Aborting...");
      throw RunEnd{exitFatal};
    }
    host::LineReader reader(file);
    std::string line;
    int lineNumber = 0;
    auto next = [&] {
      if (!reader.next(line)) return false;
      ++lineNumber;
      return true;
    };
    auto required = [&] {
      if (!next())
        raiseFailure(code::pastEnd,
                     {"read", file.path(),
                      "it ends after line " + std::to_string(lineNumber) + "; line " + std::to_string(lineNumber + 1) +
                          " is needed"},
                     0);
    };
    // Zone, net and node: a typo must not make another node's mail ours.
    auto number = [&] {
      const std::string where = std::to_string(lineNumber) + " of " + parameterFileName;
      // A blank line counts as 0, while "12x" ends the run.
      const std::optional<double> value = settingNumber(line);
      if (!value) throw RunEnd{exitFatal, "Line " + where + " is not a number: " + caretForm(trimBlanks(line))};
      return int16OrOverflow(roundedInt16(*value), "The number on line " + where);
    };

    required();
    s.logFile = trimBlanks(line);
    if (s.logFile != "*") s.logFile = cutComment(s.logFile);
    required();
    required();
    s.sysopName = cutComment(line);
    // A one-word name gets a second word: "SYSOP" becomes "SYSOP .", and the alias fallback below
    // copies that form.
    if (s.sysopName.find(' ') == std::string::npos) s.sysopName += " .";
    required();
    required();
    required();

    bool shortFile = !next();             // line 7
    if (!shortFile) shortFile = !next();  // line 8
    if (shortFile) {
      s.ourZone = s.ourNet = s.ourNode = -1;
      return;
    }
    s.ourZone = number();
    required();
    s.ourNet = number();
    required();
    s.ourNode = number();
    if (next())
      s.sysopAlias = trimBlanks(line);
    else
      s.sysopAlias = s.sysopName;
  });
}

}  // namespace truvel

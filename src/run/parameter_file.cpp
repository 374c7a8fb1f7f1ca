#include "run/parameter_file.h"

#include <string>

#include "host/file.h"
#include "report/failure.h"
#include "report/failure_policy.h"
#include "run/failure.h"
#include "run/run_context.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// A value that may carry a comment after ';'.
std::string cutComment(const std::string& line) {
  std::string value = trimBlanks(line);
  auto semicolon = value.find(';');
  // Trimmed again for the blanks before the semicolon: "Sam Hill ; sysop" gives "Sam Hill".
  if (semicolon != std::string::npos) value = trimTrailingBlanks(value.substr(0, semicolon));
  return value;
}

}  // namespace

void readParameterFile(RunHost& host, RunSettings& s) {
  inReportForm(ReportForm::plainLine, [&] {
    host::File file;
    FileResult opened = file.open(host.fs.resolve(parameterFileName), host::OpenMode::read);
    if (opened.missing()) {
      host.console.write("KOMBPARM.KMB is not in the default directory!  Aborting...");
      host.console.endLine();
      throw RunEnd{exitFatal};
    }
    host::LineReader reader(file);
    std::string line;
    auto required = [&] {
      if (!reader.next(line)) raiseFailure(code::pastEnd);
    };

    required();
    s.logFile = trimBlanks(line);
    if (s.logFile != "*") s.logFile = cutComment(s.logFile);
    required();
    required();
    s.sysopName = cutComment(line);
    // A name without a blank gets a second part, so "Sam" becomes "Sam .".
    if (s.sysopName.find(' ') == std::string::npos) s.sysopName += " .";
    required();
    required();
    required();

    bool shortFile = !reader.next(line);             // line 7
    if (!shortFile) shortFile = !reader.next(line);  // line 8
    if (shortFile) {
      s.ourZone = s.ourNet = s.ourNode = -1;
      return;
    }
    s.ourZone = int16OrOverflow(roundedInt16(numericValue(line)));
    required();
    s.ourNet = int16OrOverflow(roundedInt16(numericValue(line)));
    required();
    s.ourNode = int16OrOverflow(roundedInt16(numericValue(line)));
    if (reader.next(line))
      s.sysopAlias = trimBlanks(line);
    else
      s.sysopAlias = s.sysopName;
  });
}

}  // namespace truvel

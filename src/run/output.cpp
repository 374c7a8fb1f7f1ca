#include "run/output.h"

#include <cstdio>

#include "formats/dates.h"
#include "host/clock.h"
#include "host/file.h"
#include "report/failure_codes.h"
#include "report/report_forms.h"

namespace truvel {

void writeConsoleText(host::Console& console, std::string_view text) {
  if (text.empty()) return;
  if (text.back() == ';') {
    // Goes out with the rest of its line, in one write.
    console.write(text.substr(0, text.size() - 1));
    return;
  }
  console.writeLine(text);
}

void RunOutput::say(std::string_view text) {
  if (settings_.quiet || text.empty()) return;
  writeConsoleText(console_, text);
  lineOpen_ = text.back() == ';';
  if (!lineOpen_) showWaiting();
}

void RunOutput::showWaiting() {
  for (const std::string& text : waiting_) writeConsoleText(console_, text);
  waiting_.clear();
}

void RunOutput::showWaitingNotices() {
  if (waiting_.empty()) return;
  if (lineOpen_) console_.endLine();
  lineOpen_ = false;
  showWaiting();
}

std::string logEntryPrefix(int day, int month, int year, int hour, int minute) {
  char buf[64];
  const char* monthName = (month >= 1 && month <= 12) ? monthTable[static_cast<std::size_t>(month - 1)].name : "???";
  // The clock's fields are a few digits each: never cut.
  (void)std::snprintf(buf, sizeof buf, "%02d-%s-%02d %02d:%02d  TRUVEL: ", day, monthName, year % 100, hour, minute);
  return buf;
}

void RunOutput::log(std::string_view text) {
  const OutputSettings& s = settings_;
  if (s.noLog || s.logFile == "*") return;
  inReportForm(ReportForm::plainLine, [&] {
    // Opened once and kept: each entry is one write to the end of the file,
    // so the log is complete up to the moment a run stops.
    if (!log_.isOpen()) (void)log_.open(fs_.resolve(s.logFile), host::OpenMode::append);
    host::File& log = log_;
    std::string entry;
    if (text.empty()) {
      log.append("\r\n");
      return;
    }
    if (text.size() >= 2 && text[0] == '\r' && text[1] == '\n') {
      entry += "\r\n";
      text.remove_prefix(2);
    }
    if (!logStarted_) {
      logStarted_ = true;
      entry += "\r\n";
    }
    auto now = host::readClock();
    entry += logEntryPrefix(now.day, now.month, now.year, now.hour, now.minute);
    entry += text;
    entry += "\r\n";
    log.append(entry);
  });
}

void RunOutput::notice(std::string_view text) {
  ++notices_;
  if (lineOpen_ && !settings_.quiet)
    waiting_.emplace_back(text);
  else
    say(text);
  log(text);
}

}  // namespace truvel

#include "run/output.h"

#include <cstdio>

#include "formats/dates.h"
#include "host/clock.h"
#include "host/file.h"
#include "run/failure.h"
#include "run/run_context.h"

namespace truvel {

void say(RunContext& ctx, std::string_view text) {
  if (ctx.settings.quiet || text.empty()) return;
  if (text.back() == ';') {
    ctx.console.write(text.substr(0, text.size() - 1));
    ctx.console.flush();
    return;
  }
  ctx.console.write(text);
  ctx.console.endLine();
}

std::string logEntryPrefix(int day, int month, int year, int hour, int minute) {
  char buf[64];
  const char* monthName = (month >= 1 && month <= 12) ? monthTable[month - 1].name : "???";
  std::snprintf(buf, sizeof buf, "%02d-%s-%02d %02d:%02d  TRUVEL: ", day, monthName, year % 100, hour,
                minute);
  return buf;
}

void writeLog(RunContext& ctx, std::string_view text) {
  if (ctx.settings.noLog || ctx.settings.logFile == "*") return;
  inReportForm(ReportForm::groupA, [&] {
    host::File log;
    passOver(ctx, log.open(ctx.fs.resolve(ctx.settings.logFile), host::OpenMode::append));
    std::string entry;
    if (text.empty()) {
      log.append("\r\n");
      return;
    }
    if (text.size() >= 2 && text[0] == '\r' && text[1] == '\n') {
      entry += "\r\n";
      text.remove_prefix(2);
    }
    if (!ctx.logStarted) {
      ctx.logStarted = true;
      entry += "\r\n";
    }
    auto now = host::readClock();
    entry += logEntryPrefix(now.day, now.month, now.year, now.hour, now.minute);
    entry += text;
    entry += "\r\n";
    log.append(entry);
  });
}

}  // namespace truvel

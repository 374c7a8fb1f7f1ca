#include "export/file_request.h"

#include <cstdio>

#include "formats/message_base.h"
#include "formats/request_list.h"
#include "host/file.h"
#include "run/failure.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

std::string requestListName(int16_t destNet, int16_t destNode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X%04X.REQ", static_cast<unsigned>(static_cast<uint16_t>(destNet)),
                static_cast<unsigned>(static_cast<uint16_t>(destNode)));
  return buf;
}

void writeFileRequest(RunContext& ctx, const BaseRecord& rec) {
  inReportForm(ReportForm::groupB, [&] {
    const auto lines = requestLines(std::string_view(rec.subject.data(), rec.subject.size()));
    if (ctx.settings.outboundDir.empty() || lines.empty()) return;
    const std::string bare = requestListName(rec.destNet, rec.destNode);
    const std::string path = ctx.settings.outboundDir + bare;
    say(ctx, "Writing/Appending " + path);
    writeLog(ctx, "Request: " + bare + " for ");
    host::File list;
    passOver(ctx, list.open(ctx.fs.resolve(path), host::OpenMode::append));
    for (const auto& line : lines) {
      list.append(line + "\r\n");
      writeLog(ctx, requestLogText(line));
    }
  });
}

}  // namespace truvel

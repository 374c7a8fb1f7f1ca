#include "formats/areas_file.h"

#include "host/file.h"
#include "run/failure.h"
#include "run/file_helpers.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

std::string fitToWidth(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

void readAreasFile(RunContext& ctx) {
  inReportForm(ReportForm::groupA, [&] {
    auto& s = ctx.settings;
    const std::string name = s.areasFile;
    ctx.areaTable.clear();
    if (!fileExists(ctx, name)) {
      writeLog(ctx, "Unable to find areas file " + name);
      say(ctx, "Unable to find areas file " + name);
      s.areasFile.clear();
      return;
    }
    host::File file;
    passOver(ctx, file.open(ctx.fs.resolve(name), host::OpenMode::read));
    if (file.length() < 3) {
      writeLog(ctx, "Bad areas file " + name);
      say(ctx, "Bad areas file " + name);
      s.areasFile.clear();
      return;
    }
    host::LineReader reader(file);
    std::string line;
    reader.next(line);  // the system's own line
    while (reader.next(line)) {
      int count = splitWords(ctx.commandWords, line);
      if (count < 3) continue;
      double value = numericValue(ctx.commandWords[0]);
      int16_t board = roundToInt16(value);
      if (!(value > 0 && value < highestAreaBoard + 1)) continue;
      if (ctx.areaTable.size() == areaTableCapacity) {
        const std::string note = "Areas file " + name + " holds more than 213 areas; the rest are ignored.";
        say(ctx, note);
        writeLog(ctx, note);
        break;
      }
      ctx.areaTable.push_back(AreaEntry{fitToWidth(ctx.commandWords[1], areaDirectoryWidth),
                                        fitToWidth(ctx.commandWords[2], areaTagWidth), board});
    }
    file.close();
    if (ctx.areaTable.empty()) s.areasFile.clear();
    say(ctx, "Handling " + digits(static_cast<long long>(ctx.areaTable.size())) + " Echo Areas.");
  });
}

}  // namespace truvel

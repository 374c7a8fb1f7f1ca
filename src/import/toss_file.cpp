#include "import/toss_file.h"

#include "run/failure.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

int64_t openFound(RunContext& ctx, host::File& file, const std::string& path) {
  passOver(ctx, file.open(ctx.fs.resolve(path), host::OpenMode::read));
  return file.length();
}

void readStored(const host::File& file, int64_t textBytes, MessageHeader& header, std::string& text) {
  HeaderBytes bytes;
  file.readAt(0, bytes.data(), bytes.size());
  header = decodeHeader(bytes);
  text.resize(static_cast<std::size_t>(textBytes));
  file.readAt(static_cast<int64_t>(headerSize), text.data(), text.size());
}

void logTooLong(RunContext& ctx, const std::string& name) {
  writeLog(ctx, "Message " + ctx.settings.netDir + name + " was too long to import completely");
}

void disposeImported(RunContext& ctx, const std::string& name, bool textCut) {
  const std::string path = ctx.settings.netDir + name;
  if (textCut) {
    std::string bak = name.size() >= 3 ? name.substr(0, name.size() - 3) + "BAK" : "BAK";
    passOver(ctx, ctx.fs.rename(path, ctx.settings.netDir + bak));
  } else if (!ctx.settings.noKill) {
    passOver(ctx, ctx.fs.remove(path));
  }
}

}  // namespace truvel

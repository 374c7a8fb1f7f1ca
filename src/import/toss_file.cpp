/*
 * Opens and measures a stored message file, splits it into header and text, and clears it away
 * after import. Open, rename and remove results go through passOver. The caller picks how much
 * text to read and later tells whether that cut the message.
 */
#include "import/toss_file.h"

#include <algorithm>

#include "host/file_system.h"
#include "run/failure.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

int64_t openFound(RunContext& ctx, host::File& file, const std::string& path) {
  // The scan gives names as they are spelled, so no lookup is needed.
  passOver(ctx, file.open(host::toHostPath(path), host::OpenMode::read));
  return file.isOpen() ? file.lengthAtOpen() : file.length();
}

// textBytes must not be negative, or the cast to size_t wraps to a huge size.
void readStored(const host::File& file, int64_t textBytes, MessageHeader& header, std::string& text) {
  // Header and text in one read.
  text.resize(headerSize + static_cast<std::size_t>(textBytes));
  file.readAt(0, text.data(), text.size());
  HeaderBytes bytes;
  std::copy_n(text.begin(), headerSize, bytes.begin());
  header = decodeHeader(bytes);
  text.erase(0, headerSize);
}

void logTooLong(RunContext& ctx, const std::string& name) {
  writeLog(ctx, "Message " + ctx.settings.netDir + name + " was too long to import completely");
}

void disposeImported(RunContext& ctx, const std::string& name, bool textCut) {
  const std::string path = ctx.settings.netDir + name;
  // A cut message is renamed even under noKill, which keeps its full text: 12.MSG becomes 12.BAK.
  if (textCut) {
    std::string bak = name.size() >= 3 ? name.substr(0, name.size() - 3) + "BAK" : "BAK";
    passOver(ctx, ctx.fs.rename(path, ctx.settings.netDir + bak));
  } else if (!ctx.settings.noKill) {
    passOver(ctx, ctx.fs.remove(path));
  }
}

}  // namespace truvel

/*
 * Works through one area's *.MSG files in turn, appending each message to the area's board and
 * then disposing of its file. selectArea has to run first, because the search, the board session
 * and the log lines take directory and board from ctx.settings. The loop ends when findNext finds
 * no more files or ctx.baseCount reaches baseLimit.
 */
#include "import/echomail_import.h"

#include "formats/areas_file.h"
#include "formats/message_base.h"
#include "import/append_message.h"
#include "import/toss_file.h"
#include "run/command_line.h"
#include "run/failure.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

namespace {

// Files this size or smaller hold no message worth keeping.
constexpr int64_t nearEmptySize = 192;

// Reads two bytes at a fixed offset, so the caller first makes sure that the file holds a whole
// header.
bool isLocal(const host::File& file) {
  uint8_t attribute[2];
  file.readAt(header::attribute, attribute, 2);
  return testBit(attribute, 2, attr::local);
}

}  // namespace

// The area's directory and board stay in ctx.settings after the call; importArea does not put the
// former values back.
void selectArea(RunContext& ctx, const AreaEntry& area, std::string& tag) {
  ctx.settings.netDir = applyDirectoryRule(trimBlanks(area.directory));
  tag = trimTrailingBlanks(area.tag);
  ctx.settings.netBoard = area.board;
}

void importArea(RunContext& ctx, const AreaEntry& area) {
  std::string tag;
  selectArea(ctx, area, tag);
  const auto& s = ctx.settings;
  int16_t importedCount = 0;
  say(ctx, "Importing Echo Mail to Board #" + digits(s.netBoard) + " (" + tag + ")");
  if (findFirst(ctx, s.netDir + "*.MSG", 0) != 0) {
    say(ctx, "No Messages in Area's directory");
    return;
  }
  openBase(ctx, 0);
  say(ctx, "Scanning...;");
  BoardSession session(ctx, s.netBoard);
  MessageHeader header;
  std::string messageText;
  do {
    // Tested before the next file is opened, so a full board leaves that file and the later ones
    // in place.
    if (ctx.baseCount >= baseLimit) {
      say(ctx, "KOMB Message Base #" + digits(s.netBoard) + " is full...scan aborted.");
      writeLog(ctx, "KOMB Message Base #" + digits(s.netBoard) + " is full");
      break;
    }
    const std::string name = foundName(ctx);
    const std::string path = s.netDir + name;
    bool textCut = false;
    {
      host::File file;
      int64_t size = openFound(ctx, file, path);
      if (size <= nearEmptySize) {
        // Our own export of an empty text is this small too, and must wait
        // for the packer like any other.
        if (size >= static_cast<int64_t>(headerSize) && isLocal(file)) continue;
        file.close();
        passOver(ctx, ctx.fs.remove(path));
        continue;
      }
      // The limit counts the header here, so at most textLimit less headerSize bytes of text are
      // read.
      if (size > textLimit) {
        size = textLimit;
        textCut = true;
      }
      readStored(file, size - static_cast<int64_t>(headerSize), header, messageText);
    }
    if (textCut) logTooLong(ctx, name);
    if (isHighWaterMark(header)) {
      passOver(ctx, ctx.fs.remove(path));
      continue;
    }
    // Written here and left for the packer: it is on the board already.
    if (testBit(header.attribute, attr::local)) continue;
    say(ctx, name + ": ;");
    importedCount = static_cast<int16_t>(importedCount + 1);
    appendMessage(ctx, header, messageText);
    ctx.baseCount = static_cast<int16_t>(ctx.baseCount + 1);
    // Comes after the append, so a run killed between the two still has the source file.
    disposeImported(ctx, name, textCut);
  } while (findNext(ctx) == 0);
  if (importedCount > 0) {
    say(ctx, " ");
    say(ctx, digits(importedCount) + " message(s) imported.");
    writeLog(ctx, "Imported " + digits(importedCount) + " message(s) to " + tag + ".");
  }
}

}  // namespace truvel

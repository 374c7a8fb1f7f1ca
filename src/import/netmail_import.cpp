/*
 * Tosses the netmail directory's messages for this net and node onto the netmail board, one file
 * at a time. Files that hold no text or are not for this system stay where they are. The directory
 * and board must already be set in ctx.settings, and ctx.baseCount is raised with each append
 * because the full-board test reads it.
 */
#include "import/netmail_import.h"

#include "formats/message_base.h"
#include "import/append_message.h"
#include "import/toss_file.h"
#include "run/numbers.h"
#include "run/output.h"
#include "run/run_context.h"

namespace truvel {

void importNetmail(RunContext& ctx) {
  ctx.echoMode = false;
  const auto& s = ctx.settings;
  int16_t importedCount = 0;
  say(ctx, "Importing Net Mail to board #" + digits(s.netBoard) + "...");
  if (findFirst(ctx, s.netDir + "*.MSG", 0) != 0) {
    say(ctx, "No Messages in NetWork directory");
  } else {
    openBase(ctx, 0);
    say(ctx, "Scanning...;");
    BoardSession session(ctx, s.netBoard);
    MessageHeader header;
    std::string messageText;
    do {
      if (ctx.baseCount >= baseLimit) {
        say(ctx, "KOMB Message Base is full...scan aborted.");
        writeLog(ctx, "KOMB Message Base #" + digits(s.netBoard) + " is full.");
        break;
      }
      const std::string name = foundName(ctx);
      bool textCut = false;
      {
        host::File file;
        int64_t textBytes = openFound(ctx, file, s.netDir + name) - static_cast<int64_t>(headerSize);
        // A file no longer than the header gives zero or less and is passed over, not removed.
        if (textBytes <= 0) continue;
        if (textBytes > textLimit) {
          textBytes = textLimit;
          textCut = true;
          logTooLong(ctx, name);
        }
        readStored(file, textBytes, header, messageText);
      }
      messageText.push_back('\0');
      // Echomail lying in this directory is refused even when net and node match; a text shorter
      // than the mark just fails to match it.
      bool forUs = header.destNode == s.ourNode && header.destNet == s.ourNet &&
                   messageText.compare(0, 5, "AREA:") != 0;
      if (!forUs) continue;
      importedCount = static_cast<int16_t>(importedCount + 1);
      say(ctx, name + ": ;");
      appendMessage(ctx, header, messageText);
      ctx.baseCount = static_cast<int16_t>(ctx.baseCount + 1);
      disposeImported(ctx, name, textCut);
    } while (findNext(ctx) == 0);
  }
  say(ctx, digits(importedCount) + " message(s) imported.");
}

}  // namespace truvel

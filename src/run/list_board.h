// --list: the records of a board, one line each, for the sysop to read.
#pragma once

#include <string>
#include <vector>

#include "formats/message_base.h"

namespace truvel {

namespace host {
class File;
}  // namespace host
struct RunHost;

/// The state of a record in one word: "killed", "waiting" (to be sent,
/// netmail or echomail), "sent", or "received" (mail that came in);
/// " request" follows when it asks for files.
std::string recordState(const BaseRecord& rec);

/// The line of record `number`: its number, entry date and time
/// (YYYY-MM-DD HH:MM), from, to, subject (control bytes in caret form) and
/// state, separated by tabs.
std::string listLine(int number, const BaseRecord& rec);

/// Lists the board the words name (-#N, -Pdir) on the console, nothing
/// else; returns the exit status: 0 listed, 2 a usage error, 1 when the
/// index does not exist or cannot be opened (a line says which); other
/// failures are thrown. Creates no file and takes no lock: an append torn
/// by the read is read again.
int listBoard(RunHost& host, const std::vector<std::string>& words);

}  // namespace truvel

// A directory of stored messages that a run works through, with the board
// it belongs to: the netmail directory, or an echo area's.
#pragma once

#include <cstdint>
#include <string>

namespace truvel {

struct MailDirectory {
  bool echo = false;      // an echo area (echomail rules), or the netmail directory
  std::string directory;  // as the sysop wrote it: empty (the current one) or ending in a separator
  int16_t board = 0;
  std::string tag;  // the area's tag as shown; empty for netmail
};

}  // namespace truvel

// What the toss would do with one directory of stored messages, found by
// reading alone: nothing is claimed, removed or written.
#pragma once

#include <string>
#include <vector>

#include "formats/mail_directory.h"
#include "host/host_error.h"
#include "import/prepare_message.h"

namespace truvel {

namespace host {
class FileSystem;
}  // namespace host

struct DirectorySurvey {
  FileResult listed;                           // done, or why the directory could not be read
  int take = 0;                                // stored messages the toss would put on the board
  int leave = 0;                               // left where they are (netmail for others, our own exports)
  int removeUnread = 0;                        // near-empty files, high-water marks
  int deadClaims = 0;                          // claims a killed run left
  bool intentLeft = false;                     // a dead run's intent (an empty one included)
  bool intentDamaged = false;                  // one that reads as damaged, or no regular file
  int exportIntents = 0;                       // the export's and the requests' intents a killed run left
  std::vector<std::string> intentsNotRegular;  // of those, names that are no regular file
  std::vector<std::string> notRegular;         // matching names that are no regular file
  std::vector<std::string> notDosNames;        // names the toss leaves alone
  std::vector<std::string> unreadable;         // files this user may not read
};

/// Reads every stored message of `job.directory` as far as the toss would
/// and counts its verdicts; opens everything read-only, never following a
/// link and never blocking. Failures other than those a run passes over
/// are thrown.
DirectorySurvey surveyDirectory(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs);

}  // namespace truvel

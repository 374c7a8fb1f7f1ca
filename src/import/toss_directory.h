// Tossing one directory of stored messages into its board: the netmail
// directory (only what is addressed to this system) or an echo area's.
#pragma once

#include <cstdint>

#include "formats/mail_directory.h"
#include "import/prepare_message.h"

namespace truvel {

namespace host {
class FileSystem;
}  // namespace host
class Output;

/// Tosses every stored message of `job.directory` that its rules take into
/// board `job.board`, with the console and log lines of the toss, and
/// disposes of each file once its message is on the board. Something that
/// must be left for the sysop goes to `out.notice`. Returns how many
/// messages went onto the board; failures that are not passed over are
/// thrown.
int16_t tossDirectory(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs, Output& out);

}  // namespace truvel

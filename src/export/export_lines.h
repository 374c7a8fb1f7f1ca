// The console and log lines the export says of a message, a busy node and
// a name it leaves alone.
#pragma once

#include <string>

#include "formats/message_base.h"

namespace truvel {

class Output;

/// The console and log lines that announce record n going out as `fileName`.
void announceExport(int n, const BaseRecord& rec, bool echo, const std::string& fileName, Output& out);

/// "250/7 is busy", shown and logged: the node's mailer holds its request list.
void sayBusy(const BaseRecord& rec, Output& out);
/// "250/7" and `why`, shown and logged: why the record's node waits.
void sayNodeWaits(const BaseRecord& rec, const std::string& why, Output& out);

/// "DIRNAME is not a regular file; left alone.", for the sysop (exit 3):
/// a link, a directory or anything else where a file of ours should be.
void sayLeftAlone(const std::string& directory, const std::string& name, Output& out);

}  // namespace truvel

// Console and log output: every progress line of a run goes through these.
#pragma once

#include <string>
#include <string_view>

namespace truvel {

struct RunContext;

// Writes to the console unless quiet; a text ending in ';' is written
// without it and without a line end; an empty text writes nothing.
void say(RunContext& ctx, std::string_view text);

// Appends a dated entry to the log, opening and closing it for the entry.
void writeLog(RunContext& ctx, std::string_view text);

// The dated part of an entry ("05-Jan-89 07:30  TRUVEL: ").
std::string logEntryPrefix(int day, int month, int year, int hour, int minute);

}  // namespace truvel

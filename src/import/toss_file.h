// What both imports do with one found file: measure it, read it, and get
// rid of it once its message is in the base.
#pragma once

#include <cstdint>
#include <string>

#include "formats/stored_message.h"
#include "host/file.h"

namespace truvel {

struct RunContext;

inline constexpr int64_t textLimit = 16384;

// Opens a found file for reading; its length, or -1 when it is gone.
int64_t openFound(RunContext& ctx, host::File& file, const std::string& path);

// Reads the header and `textBytes` bytes of text after it.
void readStored(const host::File& file, int64_t textBytes, MessageHeader& header, std::string& text);

// Logs a message that was cut at the length limit.
void logTooLong(RunContext& ctx, const std::string& name);

// After the append: the file is renamed NNN.BAK when its text was cut,
// kept with -D, deleted otherwise.
void disposeImported(RunContext& ctx, const std::string& name, bool textCut);

}  // namespace truvel

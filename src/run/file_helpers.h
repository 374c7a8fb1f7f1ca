// Existence test, the next free message name, and the directory scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace truvel {

struct RunContext;

// The scan in progress: the listing is taken whole when it starts, so what
// the caller does to found files never makes it skip or repeat an entry.
struct DirectoryScan {
  std::vector<std::string> names;
  std::size_t next = 0;
  std::string found;
};

inline constexpr int16_t firstMessageNumber = 2;  // 1.msg is a tosser's high-water mark
inline constexpr int16_t lastMessageNumber = 32767;

// True when an entry of that name exists, whatever the case of its name.
// Leaves 58 (exists), 53 or 76 in lastErrorCode.
bool fileExists(RunContext& ctx, std::string_view path);

// The stored message name for a number: netDir + number + ".msg".
std::string messageFileName(const RunContext& ctx, int number);

// Moves nextMessageNumber up to the first free number of netDir and gives
// its path; false when every number up to 32767 is taken.
bool nextFreeMessageName(RunContext& ctx, std::string& path);

// Starts a scan for `pattern` (a directory and a wildcard name) admitting
// only ordinary files; 0 when an entry was found, otherwise non-zero.
int16_t findFirst(RunContext& ctx, std::string_view pattern, int16_t attributeMask);
int16_t findNext(RunContext& ctx);
// The bare name of the entry found last.
const std::string& foundName(const RunContext& ctx);

}  // namespace truvel

/*
 * Tests whether names are taken, finds the next free message number and walks a directory. The
 * state between calls is kept in the RunContext, so there is one scan at a time: findFirst lists
 * the names and drops the scan before it, then findNext hands them out in turn.
 */
#include "run/file_helpers.h"

#include "host/host_error.h"
#include "run/numbers.h"
#include "run/run_context.h"

namespace truvel {

namespace {

constexpr int16_t noMoreFiles = 18;

}  // namespace

bool fileExists(RunContext& ctx, std::string_view path) {
  ctx.lastErrorCode = 0;
  if (path.empty()) {
    ctx.lastErrorCode = code::badFileName;
    return false;
  }
  switch (ctx.fs.presence(path)) {
    case host::FileSystem::Presence::present:
      ctx.lastErrorCode = code::fileExists;
      return true;
    case host::FileSystem::Presence::noDirectory:
      ctx.lastErrorCode = code::pathNotFound;
      return false;
    case host::FileSystem::Presence::absent:
      break;
  }
  ctx.lastErrorCode = code::fileNotFound;
  return false;
}

std::string messageFileName(const RunContext& ctx, int number) {
  return ctx.settings.netDir + digits(number) + ".msg";
}

bool nextFreeMessageName(RunContext& ctx, std::string& path) {
  if (ctx.nextMessageNumber < firstMessageNumber) ctx.nextMessageNumber = firstMessageNumber;
  for (;;) {
    // The number is not moved past the name returned: with 2.msg and 3.msg taken the result is
    // 4.msg, and a second call gives 4.msg again until that name is taken.
    path = messageFileName(ctx, ctx.nextMessageNumber);
    // Once the directory is listed, a name it shows as taken needs no look
    // at the disk; a free one is still checked, as another program may
    // have written it since.
    if (ctx.fs.takenByListing(path) != 1 && !fileExists(ctx, path)) return true;
    // Tested before the increment, so the number never passes 32767.
    if (ctx.nextMessageNumber == lastMessageNumber) return false;
    ++ctx.nextMessageNumber;
  }
}

int16_t findFirst(RunContext& ctx, std::string_view pattern, int16_t /*attributeMask*/) {
  ctx.scan = DirectoryScan{};
  if (pattern.empty()) return -1;
  std::string hostPattern = host::toHostPath(pattern);
  std::string dir, wildcard;
  host::splitPath(hostPattern, dir, wildcard);
  int status = ctx.fs.listFiles(dir, wildcard, ctx.scan.names);
  if (status != 0) {
    ctx.lastErrorCode = status;
    return static_cast<int16_t>(status);
  }
  return findNext(ctx);
}

int16_t findNext(RunContext& ctx) {
  auto& scan = ctx.scan;
  if (scan.next >= scan.names.size()) {
    // Cleared so that foundName does not go on giving the last entry after the end.
    scan.found.clear();
    return noMoreFiles;
  }
  scan.found = std::move(scan.names[scan.next++]);
  return 0;
}

const std::string& foundName(const RunContext& ctx) { return ctx.scan.found; }

}  // namespace truvel

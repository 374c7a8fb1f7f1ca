#include "host/temporary_files.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/file_system.h"
#include "host/system.h"

namespace truvel::host {

namespace {

constexpr const char* prefix = ".truvel-";
constexpr const char* suffix = ".tmp";

// The pid a temporary name carries, or 0 when it is not one of ours.
long pidOf(const char* name) {
  std::size_t p = std::strlen(prefix), s = std::strlen(suffix), n = std::strlen(name);
  if (n <= p + s || std::strncmp(name, prefix, p) != 0 || std::strcmp(name + n - s, suffix) != 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(name + p, &end, 10);
  // The ordinal of one of several: "-<k>".
  if (end != name + n - s && *end == '-') {
    char* afterOrdinal = nullptr;
    (void)std::strtoul(end + 1, &afterOrdinal, 10);
    if (afterOrdinal != end + 1) end = afterOrdinal;
  }
  return end == name + n - s && pid > 0 ? pid : 0;
}

constexpr std::string_view claimMark = ".claim.";

}  // namespace

int processId() { return ownProcessId(); }

std::string currentDirectory() {
  std::unique_ptr<char, void (*)(void*)> path(::getcwd(nullptr, 0), std::free);
  return path ? std::string(path.get()) : std::string();
}

std::string claimName(std::string_view name) {
  // Asked once: a run claims every message it tosses.
  static const std::string mine = std::string(prefix) + std::to_string(processId()) + std::string(claimMark);
  std::string claim = mine;
  // A name of a file system's longest kind keeps its end (its extension),
  // so that the claim is still a legal name.
  constexpr std::size_t longestName = 255;
  if (claim.size() + name.size() > longestName) name = name.substr(name.size() - (longestName - claim.size()));
  return claim + std::string(name);
}

std::optional<std::string> deadRunClaim(std::string_view entry) {
  const std::string_view start = prefix;
  if (entry.substr(0, start.size()) != start) return std::nullopt;
  std::string_view rest = entry.substr(start.size());
  std::size_t digitsEnd = 0;
  while (digitsEnd < rest.size() && rest[digitsEnd] >= '0' && rest[digitsEnd] <= '9') ++digitsEnd;
  if (digitsEnd == 0 || digitsEnd > 9 || rest.substr(digitsEnd, claimMark.size()) != claimMark) return std::nullopt;
  std::string name(rest.substr(digitsEnd + claimMark.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

std::string temporaryFileName(const std::string& dir) {
  return toHostPath(dir) + prefix + std::to_string(processId()) + suffix;
}

std::string temporaryFileName(const std::string& dir, unsigned k) {
  return toHostPath(dir) + prefix + std::to_string(processId()) + "-" + std::to_string(k) + suffix;
}

void removeStaleTemporaries(const std::string& dir) {
  std::string hostDir = toHostPath(dir);
  DirectoryStream handle(hostDir);
  if (!handle.isOpen()) return;
  DirectoryStream::Entry e{};
  while (handle.next(e)) {
    // Only a run holding the run lock makes temporaries, so one that is not
    // this process's own is a dead run's, whoever has its process id now.
    long pid = pidOf(e.name);
    if (pid == 0 || pid == processId()) continue;
    (void)unlinkAt(handle.descriptor(), e.name);
  }
}

}  // namespace truvel::host

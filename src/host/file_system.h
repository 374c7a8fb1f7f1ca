// How DOS-style names meet the Linux file system: both separators, and
// names compared without regard to case. Each directory is listed at most
// once per run (when an exact name misses) and kept up to date with what
// this run creates, removes and renames there, so a lookup costs O(1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host_error.h"

namespace truvel::host {

// Every backslash becomes a slash.
std::string toHostPath(std::string_view path);

/// True when any entry, a link included, takes that exact host path.
bool entryExists(const std::string& hostPath);

/// A name within a host directory (empty or "." for the current one).
std::string joinPath(const std::string& dir, const std::string& name);

// Splits a host path into its directory ("." when none) and last component.
void splitPath(const std::string& hostPath, std::string& dir, std::string& name);

/// Which directory on disk a path names: its device and inode.
struct DirectoryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
};
/// The directory `path` names (empty: the current one); nothing when it
/// names none.
std::optional<DirectoryId> directoryId(std::string_view path);

/// True when both paths name one directory on disk (empty: the current one).
bool sameDirectory(std::string_view a, std::string_view b);
/// True when the path names a directory (empty: the current one).
bool isDirectory(std::string_view path);

/// The names of a directory's entries that spell `name` in any case, read
/// from the directory now, in its order, up to `most` of them (none when it
/// cannot be read).
std::vector<std::string> spellingsIn(const std::string& hostDir, std::string_view name,
                                     std::size_t most = static_cast<std::size_t>(-1));

// DOS wildcard match without regard to case: '*' any run, '?' any one.
bool wildcardMatch(std::string_view pattern, std::string_view name);

class File;

// The regular files of a directory that match a pattern, taken whole when
// the listing is made, so that what is done to the files never makes a
// walk over it skip or repeat a name.
struct DirectoryListing {
  FileResult opened;               // done, or why the directory could not be read
  std::vector<std::string> names;  // in the directory's own order, as spelled there
  // Entries that match but are no regular file nor a directory (symbolic
  // links, FIFOs, devices, sockets): never opened, for the sysop to see.
  std::vector<std::string> notRegular;
  // Claims left by runs that no longer exist (killed while tossing): the
  // claim's entry name and the name it was made on.
  std::vector<std::pair<std::string, std::string>> deadClaims;
};

class FileSystem {
 public:
  // The host path of an existing entry that names `path` whatever the case
  // of its last component; `path` itself when nothing matches.
  std::string resolve(std::string_view path);
  // True when any entry (file or directory) takes that name.
  bool exists(std::string_view path);
  /// From the listing alone (made on first use, kept up to date with this
  /// run's own changes): true when an entry takes the name in any case.
  /// A directory that does not exist takes no name.
  bool takenByListing(std::string_view path);
  enum class Presence { present, absent, noDirectory };
  Presence presence(std::string_view path);

  /// Done or a passed-over failure; fatal ones are thrown.
  FileResult remove(std::string_view path);
  /// Never replaces an existing entry: a taken new name is code 58.
  FileResult rename(std::string_view from, std::string_view to);

  /// Gives a finished file its final name, never replacing an entry of that
  /// name: done, or 58 when the name is taken (the file keeps its old name).
  FileResult publish(const std::string& fromHostPath, const std::string& toHostPath);
  /// The same for a file opened without a name (File::openUnnamed);
  /// nothing when such a file cannot be given a name here.
  [[nodiscard]] std::optional<FileResult> publish(const File& unnamed, const std::string& toHostPath);

  /// The regular files of a directory (no directories, links, devices or
  /// dot names) whose names match `pattern`, in the directory's own order,
  /// and apart from them the matching entries that are not regular files.
  DirectoryListing listFiles(std::string_view dir, std::string_view pattern);

  // Records a file this run created under an exact host path.
  void noteCreated(const std::string& hostPath);
  void noteRemoved(const std::string& hostPath);

 private:
  // What a run knows of a directory it has listed: the upper-cased names
  // of its entries, as hashes (a few bytes each however many files there
  // are), kept up to date with this run's own changes.
  struct Directory {
    bool present = false;
    std::unordered_set<std::size_t> upperNames;
  };
  Directory& directory(const std::string& dir);
  static std::string key(const std::string& dir);
  static std::size_t nameHash(std::string_view name);
  // The entry of `dir` whose name equals `name` without regard to case.
  static std::string findSpelling(const std::string& dir, const std::string& name);

  std::unordered_map<std::string, Directory> dirs_;
};

}  // namespace truvel::host

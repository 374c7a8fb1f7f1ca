/*
 * Finds, lists, renames, removes and publishes files by names whose ASCII case need not match the
 * host's. A path first has its backslashes turned into slashes and is tried as spelt; when that
 * fails, FileSystem consults a per-directory record of hashed upper-case names, read from disk on
 * first need. Changes made through FileSystem must be told to that record by noteCreated and
 * noteRemoved after they succeed, or later lookups answer from an outdated listing. Failures go
 * through codeOrThrow, which hands back the passed-over ones and throws the rest.
 */
#include "host/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "host/file.h"
#include "host/host_error.h"
#include "host/new_files.h"
#include "host/system.h"
#include "host/temporary_files.h"
#include "text/ascii.h"

namespace truvel::host {

namespace {

// Only ASCII letters count, as only they have another case here. A name such as "123" has one
// spelling, so no search for others is needed.
bool hasLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// `verb` and `shown` say what failed on which path, should it stop the run.
FileResult codeOrThrow(const char* verb, int err, const std::string& hostPath, const std::string& shown = {}) {
  // Only ENOENT leaves open whether the file or its directory is missing, so the parent is looked
  // at for that error alone.
  return passedOverOrRaise({err, err == ENOENT && parentMissing(hostPath)}, {verb, shown.empty() ? hostPath : shown});
}

}  // namespace

// lstat does not follow links, so a link whose target is missing still exists. A path that cannot
// be examined counts as absent.
bool entryExists(const std::string& hostPath) {
  struct stat st;
  return ::lstat(hostPath.c_str(), &st) == 0;
}

// The current directory adds no prefix: "." and "A" give "A", while "d" and "d/" both give "d/A".
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string toHostPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void splitPath(const std::string& hostPath, std::string& dir, std::string& name) {
  const auto slash = hostPath.find_last_of('/');
  dir = directoryOf(hostPath);
  // A path that ends in a slash gives an empty name, which callers have to allow for.
  name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// stat follows links, so a link to a directory and the directory itself get the same id. An empty
// path stands for the current directory.
std::optional<DirectoryId> directoryId(std::string_view path) {
  const std::string hostPath = toHostPath(path);
  struct stat st {};
  if (::stat(hostPath.empty() ? "." : hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirectoryId{.device = st.st_dev, .inode = st.st_ino};
}

bool sameDirectory(std::string_view a, std::string_view b) {
  const std::optional<DirectoryId> first = directoryId(a);
  // A path that is no directory equals nothing, not even itself; isDirectory rests on this.
  if (!first) return false;
  const std::optional<DirectoryId> second = directoryId(b);
  return second && *first == *second;
}

bool isDirectory(std::string_view path) { return sameDirectory(path, path); }

// The pattern must cover the whole name, so "*.*" needs a dot in it, and an empty pattern fits
// only an empty name. Case is ignored for ASCII letters.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || up(pattern[p]) == up(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more byte and matching resumes behind it. For "*.TXT" and
      // "a.b.txt", the first dot fits but "b" does not fit "T"; the star grows to "a.b" and the
      // rest matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over, as in "ab?" against "ab", means no match.
  return p == pattern.size();
}

// "a/b//" and "a/b" become one key, so a directory is not recorded twice; the root "/" keeps its
// slash.
std::string FileSystem::key(const std::string& dir) {
  std::string k = dir;
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// Spellings that differ only in ASCII case share a hash. Different names may share one as well, so
// resolve confirms a hit by reading the directory.
std::size_t FileSystem::nameHash(std::string_view name) { return std::hash<std::string>{}(upperAscii(name)); }

FileSystem::Directory& FileSystem::directory(const std::string& dir) {
  std::string k = key(dir);
  auto it = dirs_.find(k);
  if (it != dirs_.end()) return it->second;
  // The entry is made before the directory is opened, so a directory that could not be read is
  // remembered as not present and is not tried again.
  Directory& d = dirs_[k];
  DirectoryStream handle(k);
  if (handle.isOpen()) {
    d.present = true;
    DirectoryStream::Entry e{};
    while (handle.next(e)) {
      std::string_view n = e.name;
      if (n == "." || n == "..") continue;
      // Entries of all kinds go in, subdirectories and dot names included, since each of them
      // occupies its name.
      d.upperNames.insert(nameHash(n));
    }
  }
  return d;
}

// The spellings come in the directory's own order, and reading stops once `most` are found. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> spellingsIn(const std::string& hostDir, std::string_view name, std::size_t most) {
  std::vector<std::string> found;
  DirectoryStream handle(hostDir);
  if (!handle.isOpen()) return found;
  const std::string wanted = upperAscii(name);
  DirectoryStream::Entry e{};
  while (found.size() < most && handle.next(e)) {
    std::string_view n = e.name;
    if (n.size() == wanted.size() && upperAscii(n) == wanted) found.emplace_back(n);
  }
  return found;
}

std::string FileSystem::findSpelling(const std::string& dir, const std::string& name) {
  // The first spelling is the one taken: the rest of the directory is not read.
  std::vector<std::string> found = spellingsIn(key(dir), name, 1);
  return found.empty() ? std::string() : found.front();
}

// Given "DATA\USERS.DAT" where only users.dat exists, this returns "DATA/users.dat". Only the last
// part is matched without case; the directory must be spelt as it is on disk. A name not found
// comes back as given, so it can still be used to create the file.
std::string FileSystem::resolve(std::string_view path) {
  std::string hostPath = toHostPath(path);
  if (hostPath.empty() || entryExists(hostPath)) return hostPath;
  std::string dir, name;
  splitPath(hostPath, dir, name);
  if (name.empty() || !hasLetter(name)) return hostPath;
  Directory& d = directory(dir);
  if (!d.upperNames.count(nameHash(name))) return hostPath;
  // Only a name that exists in another case costs a look at the directory.
  std::string actual = findSpelling(dir, name);
  // Empty when the hash belonged to another name, or when the file has gone since the listing was
  // read.
  return actual.empty() ? hostPath : joinPath(dir, actual);
}

// The exact spelling is checked on disk each time; another case, and whether the directory is
// there, come from the recorded listing.
FileSystem::Presence FileSystem::presence(std::string_view path) {
  std::string hostPath = toHostPath(path);
  if (hostPath.empty()) return Presence::absent;
  if (entryExists(hostPath)) return Presence::present;
  std::string dir, name;
  splitPath(hostPath, dir, name);
  Directory& d = directory(dir);
  if (!d.present) return Presence::noDirectory;
  if (hasLetter(name) && d.upperNames.count(nameHash(name))) return Presence::present;
  return Presence::absent;
}

bool FileSystem::exists(std::string_view path) { return presence(path) == Presence::present; }

// Asks the listing alone, without a look at the disk for the name itself, so a file another
// program made since the listing was read is not noticed. Names without letters are looked up too,
// as no exact check came before.
bool FileSystem::takenByListing(std::string_view path) {
  std::string dir, name;
  splitPath(toHostPath(path), dir, name);
  const Directory& d = directory(dir);
  return d.present && d.upperNames.count(nameHash(name)) != 0;
}

void FileSystem::noteCreated(const std::string& hostPath) {
  std::string dir, name;
  splitPath(hostPath, dir, name);
  auto it = dirs_.find(key(dir));
  // A directory not recorded yet needs no note: its first listing will read the name from disk.
  if (it != dirs_.end()) it->second.upperNames.insert(nameHash(name));
}

void FileSystem::noteRemoved(const std::string& hostPath) {
  std::string dir, name;
  splitPath(hostPath, dir, name);
  auto it = dirs_.find(key(dir));
  if (it != dirs_.end()) it->second.upperNames.erase(nameHash(name));
}

FileResult FileSystem::remove(std::string_view path) {
  std::string hostPath = toHostPath(path);
  if (hostPath.empty()) return FileResult{EINVAL};
  if (int err = unlinkPath(hostPath); err != 0) {
    // Only a missing name is worth a search for another spelling; other errors concern the file
    // that was named.
    if (err != ENOENT) return codeOrThrow("remove", err, hostPath);
    std::string actual = resolve(hostPath);
    // resolve gives the same path back when it finds no other spelling.
    if (actual == hostPath || unlinkPath(actual) != 0) return codeOrThrow("remove", ENOENT, hostPath);
    hostPath = actual;
  }
  noteRemoved(hostPath);
  return {};
}

// The source may be spelt in another case, but the target is used as given. While a.txt is listed,
// renaming it to A.TXT answers EEXIST, because its own name counts as taken.
FileResult FileSystem::rename(std::string_view from, std::string_view to) {
  std::string source = resolve(from);
  std::string target = toHostPath(to);
  if (source.empty() || target.empty()) return FileResult{EINVAL};
  if (!entryExists(source)) return codeOrThrow("rename", ENOENT, source);
  // A name taken in any case counts as taken.
  if (exists(target)) return FileResult{EEXIST};
  // The check above can be overtaken by another program, so the rename itself must also refuse to
  // replace.
  if (int err = renameWithoutReplacing(AT_FDCWD, source, AT_FDCWD, target); err != 0)
    return codeOrThrow("rename", err, target, source + " to " + target);
  // Removed first, then created: should both names share a hash, the new one stays recorded.
  noteRemoved(source);
  noteCreated(target);
  return {};
}

FileResult FileSystem::publish(const std::string& from, const std::string& to) {
  // A hard link fails with EEXIST on a taken name, so `to` is never replaced. The file keeps its
  // old name until the new one is in place.
  int err = linkAt(AT_FDCWD, from, AT_FDCWD, to);
  if (err == 0) {
    (void)unlinkPath(from);
    noteCreated(to);
    return {};
  }
  if (err == EEXIST) return FileResult{EEXIST};
  // These errors mean that linking is not possible here and lead to the rename below; others are
  // reported at once.
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV && err != EMLINK)
    return codeOrThrow("name", err, to);
  // No hard links here: a rename that refuses to replace does the same.
  err = renameWithoutReplacing(AT_FDCWD, from, AT_FDCWD, to);
  if (err == 0) {
    noteCreated(to);
    return {};
  }
  if (err == EEXIST) return FileResult{EEXIST};
  return codeOrThrow("name", err, to);
}

// Gives done, a passed-over failure, or nothing when the file cannot be named by either way. In
// the last case it is still unnamed and vanishes when its descriptor is closed.
std::optional<FileResult> FileSystem::publish(const File& unnamed, const std::string& to) {
  int fd = unnamed.descriptor();
  if (fd < 0) raiseHostFault(HostFault::notOpen, 0, {"name", to});
  // AT_EMPTY_PATH with an empty name links the file behind the descriptor itself.
  int err = linkAt(fd, "", AT_FDCWD, to, AT_EMPTY_PATH);
  if (err == ENOENT) {
    // Linking by descriptor needs a capability; the /proc name does not.
    err = linkAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
  }
  if (err != 0) {
    if (err == EEXIST) return FileResult{EEXIST};
    // No way to name it here (no /proc, say): the caller writes it again
    // under a temporary name.
    if (err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == EXDEV || err == EINVAL)
      return std::nullopt;
    return codeOrThrow("name", err, to);
  }
  noteCreated(to);
  return FileResult{};
}

namespace {

// What a listed entry is, without following a link: DT_REG, DT_DIR, DT_LNK
// for anything else, or DT_UNKNOWN for one gone meanwhile.
unsigned char entryType(int dirFd, const DirectoryStream::Entry& e) {
  // The type that came with the entry saves a call for each file; fstatat is needed only where the
  // file system does not supply it.
  if (e.type != DT_UNKNOWN) return e.type;
  struct stat st;
  if (::fstatat(dirFd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
}

}  // namespace

// Reads the directory afresh and leaves the recorded listings alone. Names come unsorted,
// subdirectories are left out, and matching entries that are neither file nor directory go to
// notRegular.
DirectoryListing FileSystem::listFiles(std::string_view dirPath, std::string_view pattern) {
  DirectoryListing listing;
  std::vector<std::string>& names = listing.names;
  std::string dir = toHostPath(dirPath);
  if (dir.empty()) dir = ".";
  DirectoryStream handle(dir);
  if (!handle.isOpen()) {
    // Saved first, since building the strings for the report could change errno.
    const int err = errno;
    // The "x" makes the directory the parent that is checked, while the message shows the path as
    // the caller gave it.
    listing.opened = codeOrThrow("read", err, joinPath(dir, "x"), std::string(dirPath.empty() ? "./" : dirPath));
    return listing;
  }
  const int dfd = handle.descriptor();
  DirectoryStream::Entry e{};
  while (handle.next(e)) {
    const char* n = e.name;
    if (n[0] == '.') {
      // A dot name is never listed as a file. The pattern is held against the name it claims, not
      // against the dot name itself.
      if (auto claimed = deadRunClaim(n); claimed && wildcardMatch(pattern, *claimed))
        listing.deadClaims.emplace_back(n, std::move(*claimed));
      continue;
    }
    if (!wildcardMatch(pattern, n)) continue;
    // Asked after the pattern, so entries that do not match cost no extra call.
    const unsigned char type = entryType(dfd, e);
    if (type == DT_REG) {
      names.emplace_back(n);
    } else if (type != DT_DIR && type != DT_UNKNOWN) {
      listing.notRegular.emplace_back(n);
    }
  }
  return listing;
}

}  // namespace truvel::host

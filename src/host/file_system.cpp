#include "host/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "host/file.h"
#include "host/host_error.h"
#include "host/temporary_files.h"

namespace truvel::host {

namespace {

bool hasLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool parentMissing(const std::string& hostPath) {
  std::string dir, name;
  splitPath(hostPath, dir, name);
  struct stat st;
  return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

FileResult codeOrThrow(int err, const std::string& hostPath) {
  return passedOverOrThrow(failureCodeFor(err, err == ENOENT && parentMissing(hostPath)));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool entryExists(const std::string& hostPath) {
  struct stat st;
  return ::lstat(hostPath.c_str(), &st) == 0;
}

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
  auto slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = hostPath;
  } else {
    dir = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    name = hostPath.substr(slash + 1);
  }
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool sameDirectory(std::string_view a, std::string_view b) {
  auto statOf = [](std::string_view path, struct stat& st) {
    std::string hostPath = toHostPath(path);
    return ::stat(hostPath.empty() ? "." : hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  struct stat sa {}, sb {};
  return statOf(a, sa) && statOf(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isDirectory(std::string_view path) { return sameDirectory(path, path); }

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
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string FileSystem::key(const std::string& dir) {
  std::string k = dir;
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

std::size_t FileSystem::nameHash(std::string_view name) { return std::hash<std::string>{}(upperAscii(name)); }

FileSystem::Directory& FileSystem::directory(const std::string& dir) {
  std::string k = key(dir);
  auto it = dirs_.find(k);
  if (it != dirs_.end()) return it->second;
  Directory& d = dirs_[k];
  std::unique_ptr<DIR, DirCloser> handle(::opendir(k.c_str()));
  if (handle) {
    d.present = true;
    while (dirent* e = ::readdir(handle.get())) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      d.upperNames.insert(nameHash(n));
    }
  }
  return d;
}

std::string FileSystem::findSpelling(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(key(dir).c_str()));
  if (!handle) return {};
  const std::string wanted = upperAscii(name);
  while (dirent* e = ::readdir(handle.get())) {
    std::string_view n = e->d_name;
    if (n.size() == wanted.size() && upperAscii(n) == wanted) return std::string(n);
  }
  return {};
}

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
  return actual.empty() ? hostPath : joinPath(dir, actual);
}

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
  if (hostPath.empty()) return FileResult{code::badFileName};
  if (::unlink(hostPath.c_str()) != 0) {
    int err = errno;
    if (err != ENOENT) return codeOrThrow(err, hostPath);
    std::string actual = resolve(hostPath);
    if (actual == hostPath || ::unlink(actual.c_str()) != 0) return codeOrThrow(ENOENT, hostPath);
    hostPath = actual;
  }
  noteRemoved(hostPath);
  return {};
}

FileResult FileSystem::rename(std::string_view from, std::string_view to) {
  std::string source = resolve(from);
  std::string target = toHostPath(to);
  if (source.empty() || target.empty()) return FileResult{code::badFileName};
  if (!entryExists(source)) return codeOrThrow(ENOENT, source);
  // A name taken in any case counts as taken.
  if (exists(target)) return FileResult{code::fileExists};
#ifdef SYS_renameat2
  long r = ::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 1 /*RENAME_NOREPLACE*/);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // The file system cannot refuse to replace; a hard link can.
    if (::link(source.c_str(), target.c_str()) != 0) return codeOrThrow(errno, target);
    ::unlink(source.c_str());
    r = 0;
  }
  if (r != 0) return codeOrThrow(errno, target);
#else
  if (::link(source.c_str(), target.c_str()) != 0) return codeOrThrow(errno, target);
  ::unlink(source.c_str());
#endif
  noteRemoved(source);
  noteCreated(target);
  return {};
}

FileResult FileSystem::publish(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    noteCreated(to);
    return {};
  }
  int err = errno;
  if (err == EEXIST) return FileResult{code::fileExists};
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV && err != EMLINK) return codeOrThrow(err, to);
#ifdef SYS_renameat2
  // No hard links here: a rename that refuses to replace does the same.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /*RENAME_NOREPLACE*/) == 0) {
    noteCreated(to);
    return {};
  }
  err = errno;
  if (err == EEXIST) return FileResult{code::fileExists};
#endif
  return codeOrThrow(err, to);
}

std::optional<FileResult> FileSystem::publish(const File& unnamed, const std::string& to) {
  int fd = unnamed.descriptor();
  if (fd < 0) raiseFailure(code::fileNotOpen);
  int r = ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH);
  if (r != 0 && errno == ENOENT) {
    // Linking by descriptor needs a capability; the /proc name does not.
    std::string procName = "/proc/self/fd/" + std::to_string(fd);
    r = ::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
  }
  if (r != 0) {
    if (errno == EEXIST) return FileResult{code::fileExists};
    // No way to name it here (no /proc, say): the caller writes it again
    // under a temporary name.
    if (errno == ENOENT || errno == EPERM || errno == EACCES || errno == EOPNOTSUPP || errno == EXDEV ||
        errno == EINVAL)
      return std::nullopt;
    return codeOrThrow(errno, to);
  }
  noteCreated(to);
  return FileResult{};
}

DirectoryListing FileSystem::listFiles(std::string_view dirPath, std::string_view pattern) {
  DirectoryListing listing;
  std::vector<std::string>& names = listing.names;
  std::string dir = toHostPath(dirPath);
  if (dir.empty()) dir = ".";
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) {
    listing.opened = codeOrThrow(errno, joinPath(dir, "x"));
    return listing;
  }
  int dfd = ::dirfd(handle.get());
  while (dirent* e = ::readdir(handle.get())) {
    const char* n = e->d_name;
    if (n[0] == '.') {
      if (auto claimed = deadRunClaim(n); claimed && wildcardMatch(pattern, *claimed))
        listing.deadClaims.emplace_back(n, std::move(*claimed));
      continue;
    }
    if (!wildcardMatch(pattern, n)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      names.emplace_back(n);
    } else if (type != DT_DIR) {
      listing.notRegular.emplace_back(n);
    }
  }
  return listing;
}

}  // namespace truvel::host

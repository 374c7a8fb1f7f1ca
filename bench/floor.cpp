// The file-system floor that truvel is measured against: the least work any
// program must do to move the same messages, done with bare system calls,
// with the same flushes per batch as truvel makes, so that the ratio
// measures truvel's own work and not the disk's.
//
//   truvel-bench-floor read TREE [BATCH]    list net/ and every echo/<area>/,
//       read each file once, append it to base/floor.out, delete it (except
//       the netmail listed in keep.lst, which a toss leaves in place). Per
//       batch of BATCH files and at the end of each directory: one fdatasync
//       of base/floor.out, then the batch's files deleted, then one fsync of
//       their directory.
//   truvel-bench-floor write TREE [BATCH]   create every file listed in
//       out.lst ("path size" lines) with that many bytes, unnamed first
//       (O_TMPFILE; a plain create where the file system has none). Per batch
//       of BATCH files and at each change of directory: one syncfs, then the
//       batch's names linked, then one fsync of their directory.
//
// BATCH 0 leaves every flush out (the floor of a build without flushes).
// The last line of the output counts the files, batches and flushes.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "truvel-bench-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Dir {
  DIR* d;
  explicit Dir(const std::string& path) : d(::opendir(path.c_str())) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

// Regular files of a directory, taken whole before any is touched.
std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
  Dir d(dir);
  if (!d.d) return names;
  while (const dirent* e = ::readdir(d.d)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_REG)
      names.emplace_back(e->d_name);
    else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
  }
  return names;
}

std::vector<std::string> areaDirs(const std::string& tree) {
  std::vector<std::string> dirs{tree + "net/"};
  Dir d(tree + "echo");
  if (d.d)
    while (const dirent* e = ::readdir(d.d))
      if (e->d_name[0] != '.') dirs.push_back(tree + "echo/" + e->d_name + "/");
  return dirs;
}

struct Flushes {
  long batches = 0, dataFlushes = 0, dirFlushes = 0, fsFlushes = 0;
};

void report(const char* what, long files, const Flushes& f) {
  std::printf("%ld files %s, %ld batches, %ld fdatasync, %ld fsync, %ld syncfs\n", files, what, f.batches,
              f.dataFlushes, f.dirFlushes, f.fsFlushes);
}

void flushDirectory(const std::string& dir, Flushes& f) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (d.fd < 0 || ::fsync(d.fd) != 0) die("fsync " + dir);
  ++f.dirFlushes;
}

// The batch's texts made stable, then its sources deleted, then the removals.
void finishReadBatch(int out, const std::string& dir, std::vector<std::string>& gone, bool flush, Flushes& f) {
  if (gone.empty()) return;
  if (flush) {
    if (::fdatasync(out) != 0) die("fdatasync base/floor.out");
    ++f.dataFlushes;
  }
  for (const std::string& path : gone)
    if (::unlink(path.c_str()) != 0) die(path);
  if (flush) flushDirectory(dir, f);
  ++f.batches;
  gone.clear();
}

int readFloor(const std::string& tree, std::size_t batch) {
  std::unordered_set<std::string> keep;
  {
    std::ifstream in(tree + "keep.lst");
    for (std::string line; std::getline(in, line);) keep.insert(tree + line);
  }
  Fd out(::open((tree + "base/floor.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644));
  if (out.fd < 0) die("base/floor.out");
  std::vector<char> buf(1 << 16);
  long files = 0;
  Flushes flushes;
  const bool flush = batch > 0;
  const std::size_t bound = flush ? batch : 1;
  std::vector<std::string> gone;
  for (const std::string& dir : areaDirs(tree)) {
    for (const std::string& name : listFiles(dir)) {
      const std::string path = dir + name;
      {
        Fd in(::open(path.c_str(), O_RDONLY));
        if (in.fd < 0) die(path);
        for (;;) {
          const ssize_t n = ::read(in.fd, buf.data(), buf.size());
          if (n < 0) die(path);
          if (n == 0) break;
          if (::write(out.fd, buf.data(), static_cast<size_t>(n)) != n) die("base/floor.out");
        }
      }
      if (!keep.contains(path)) gone.push_back(path);
      if (gone.size() >= bound) finishReadBatch(out.fd, dir, gone, flush, flushes);
      ++files;
    }
    finishReadBatch(out.fd, dir, gone, flush, flushes);
  }
  report("read", files, flushes);
  return 0;
}

struct Unnamed {
  int fd;
  std::string path;
  bool named;  // created under its name: nothing to link
};

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The batch's contents made stable, then their names given, then the names.
void finishWriteBatch(std::vector<Unnamed>& pending, bool flush, Flushes& f) {
  if (pending.empty()) return;
  if (flush) {
    if (::syncfs(pending.front().fd) != 0) die("syncfs");
    ++f.fsFlushes;
  }
  for (Unnamed& u : pending) {
    if (!u.named) {
      const std::string proc = "/proc/self/fd/" + std::to_string(u.fd);
      if (::linkat(u.fd, "", AT_FDCWD, u.path.c_str(), AT_EMPTY_PATH) != 0 &&
          ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, u.path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        die(u.path);
    }
    ::close(u.fd);
  }
  if (flush) flushDirectory(directoryOf(pending.front().path), f);
  ++f.batches;
  pending.clear();
}

int writeFloor(const std::string& tree, std::size_t batch) {
  std::ifstream in(tree + "out.lst");
  if (!in) die("out.lst");
  std::vector<char> buf(1 << 16, 'x');
  long files = 0;
  Flushes flushes;
  const bool flush = batch > 0;
  const std::size_t bound = flush ? batch : 1;
  std::vector<Unnamed> pending;
  std::string pendingDir;
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.rfind(' ');
    if (blank == std::string::npos) continue;
    const std::string path = tree + line.substr(0, blank);
    const auto size = std::strtoul(line.c_str() + blank + 1, nullptr, 10);
    const std::string dir = directoryOf(path);
    if (dir != pendingDir) finishWriteBatch(pending, flush, flushes);
    pendingDir = dir;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0644);
    const bool named = fd < 0;  // no unnamed files here: created under the name at once
    if (named) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) die(path);
    pending.push_back({fd, path, named});
    if (size > buf.size()) buf.resize(size, 'x');
    if (::write(fd, buf.data(), size) != static_cast<ssize_t>(size)) die(path);
    if (pending.size() >= bound) finishWriteBatch(pending, flush, flushes);
    ++files;
  }
  finishWriteBatch(pending, flush, flushes);
  report("written", files, flushes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: truvel-bench-floor read|write TREE [BATCH]\n");
    return 2;
  }
  const std::size_t batch = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
  std::string tree = argv[2];
  if (!tree.ends_with('/')) tree += '/';
  const std::string_view mode = argv[1];
  if (mode == "read") return readFloor(tree, batch);
  if (mode == "write") return writeFloor(tree, batch);
  std::fprintf(stderr, "usage: truvel-bench-floor read|write TREE [BATCH]\n");
  return 2;
}

/*
 * Gives each fuzz process a private directory and checks intent decoders against cut input. Files
 * are written and removed by names relative to that directory, which is made by whichever call
 * needs it first and deleted at normal exit. The decoder check first tries the bytes as given,
 * then reseals their leading lines; a cut that still decodes as whole aborts the process.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "formats/toss_intent.h"

namespace fuzz {

const std::string& scratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp then replaces the X's in place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/truvel-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0) {
      std::perror("truvel fuzz: scratch directory");
      std::abort();
    }
    // atexit takes a plain function, so the handler cannot capture the path. The static is built
    // before the handler is registered and thus outlives it.
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return pattern + "/";
  }();
  return dir;
}

std::string writeScratch(const std::string& name, std::string_view data) {
  std::string path = scratchDir() + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < data.size()) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put <= 0) std::abort();
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  return path;
}

void removeScratch(const std::string& name) { ::unlink((scratchDir() + name).c_str()); }

namespace {

void checkNoneWhenTorn(std::string_view bytes, const std::function<bool(std::string_view)>& decodes) {
  if (!decodes(bytes)) return;
  // An LF that is the last byte ends the loop, as cutting there would remove nothing.
  for (std::size_t at = bytes.find('\n'); at < bytes.size() - 1; at = bytes.find('\n', at + 1))
    if (decodes(bytes.substr(0, at + 1))) std::abort();
}

}  // namespace

void checkIntentDecoder(std::string_view bytes, const std::function<bool(std::string_view)>& decodes) {
  checkNoneWhenTorn(bytes, decodes);
  // Starting at size - 2 passes over a final LF: "a\nb\n" gives the body "a\n".
  const std::size_t lastEnd = bytes.size() < 2 ? std::string_view::npos : bytes.rfind('\n', bytes.size() - 2);
  const std::string body(bytes.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1));
  const auto lines = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
  for (std::size_t count : {std::size_t{1}, lines - 1, lines})
    checkNoneWhenTorn(truvel::sealIntent(body, count), decodes);
}

// The directory is made even if the target writes no file, so relative names never land where the
// process was started.
Context::Context() : host(std::make_unique<truvel::RunHost>(&console)) { scratchDir(); }

}  // namespace fuzz

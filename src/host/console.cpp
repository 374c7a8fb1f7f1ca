#include "host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host/host_error.h"
#include "host/system.h"

namespace truvel::host {

void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one that is missing.
    UniqueFd opened = openPath("/dev/null", O_RDWR);
    // Kept open for the whole run: it stands in for the missing one.
    if (opened.get() == fd) (void)opened.release();
  }
}

void ignorePipeAndFileSizeSignals() {
  // Fails only for a signal number that does not exist.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

std::string readStandardInput(std::size_t most) {
  std::string text;
  char chunk[4096];
  while (text.size() < most) {
    const std::size_t want = std::min(sizeof chunk, most - text.size());
    const ssize_t got = retryInterrupted([&] { return ::read(STDIN_FILENO, chunk, want); });
    if (got < 0) raiseHostFault(HostFault::callFailed, errno);
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

Console::Console() {
  // NO_COLOR set at all, even to nothing, means plain text.
  colour_ = ::isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
}

void Console::write(std::string_view text) {
  if (capture_) {
    capture_->append(text);
    return;
  }
  // A console that is gone (a closed pipe, a full disk) must not stop the
  // run: its failures are not looked at, here and when it is flushed.
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

void Console::endLine() {
  write("\n");
  // Flushed per line, so whoever reads the pipe sees the run's progress.
  if (!capture_) (void)std::fflush(stdout);
}

void Console::writeLine(std::string_view text) {
  write(text);
  endLine();
}

void Console::writeError(std::string_view line) {
  if (capture_) {
    capture_->append(line);
    capture_->append("\n");
    return;
  }
  (void)std::fflush(stdout);
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fputc('\n', stderr);
}

void Console::setColour(int foreground, int background) {
  if (!colour_) return;
  auto fg = foreground < 8 ? 30 + foreground : 90 + (foreground - 8);
  auto bg = background < 8 ? 40 + background : 100 + (background - 8);
  write("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
  coloured_ = true;
}

void Console::resetColour() {
  if (coloured_) write("\x1b[0m");
  coloured_ = false;
}

void Console::flush() {
  if (!capture_) (void)std::fflush(stdout);
}

}  // namespace truvel::host

/*
 * Runs the built program as a child process and turns its output, exit status and log file into
 * plain values that tests can compare. Both output streams of the child go into one pipe, so their
 * texts land in a single string in the order they were written. The parent reads that pipe to its
 * end, then collects the exit status and splits the text into lines. The two list helpers work on
 * their arguments alone and need no earlier run.
 */
#include "support/e2e_support.h"

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace testing_support {

RunResult runTruvel(const fs::path& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> env;
    // An inherited NO_COLOR is left out, so that it cannot stand ahead of the value added below.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "NO_COLOR=", 9) != 0) env.emplace_back(*e);
    env.emplace_back("NO_COLOR=1");
    for (const auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = TRUVEL_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(pipeFds[1]);
  RunResult result;
  char buf[65536];
  // Reading comes before waitpid: a child that filled the pipe would block on its write while the
  // parent waited for it to exit.
  for (;;) {
    ssize_t got = ::read(pipeFds[0], buf, sizeof buf);
    if (got <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by SIGKILL (9) gives 137. A failed chdir shows up as 126 and a failed execve as
  // 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::size_t start = 0;
  while (start < result.out.size()) {
    auto lf = result.out.find('\n', start);
    if (lf == std::string::npos) {
      result.lines.push_back(result.out.substr(start));
      break;
    }
    result.lines.push_back(result.out.substr(start, lf - start));
    start = lf + 1;
  }
  return result;
}

std::vector<std::string> logTexts(const fs::path& logFile) {
  std::vector<std::string> out;
  if (!fs::exists(logFile)) return out;
  std::string all = readFile(logFile);
  static const std::regex dated(R"(^\d\d-[A-Z][a-z][a-z]-\d\d \d\d:\d\d  TRUVEL: )");
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    out.push_back(std::regex_replace(line, dated, "", std::regex_constants::format_first_only));
    // A last line without CR LF has `end` at the size, so this step passes the size and ends the
    // loop.
    start = end + 2;
  }
  return out;
}

std::vector<std::string> withRunLock(std::vector<std::string> names, bool locked) {
  if (locked) names.push_back("truvel.lock");
  // Sorted like the result of listDir, so the two compare directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support

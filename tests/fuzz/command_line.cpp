// The command line: arguments separated by NUL bytes. Any words give the
// sysop's command with its options, and the settings, the usage text, or a
// fatal stop for a number beyond 16 bits (code 6) or an areas file that
// cannot be read (code 52).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run/board_command.h"
#include "run/command_line.h"
#include "run/exit_statuses.h"
#include "run/parameter_file.h"
#include "run/run_context.h"

using namespace truvel;

namespace {

// An areas file on a device or in /proc could be endless.
bool namesSystemFiles(std::string text) {
  for (char& ch : text) {
    if (ch == '\\') ch = '/';
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text.find("/DEV") != std::string::npos || text.find("/PROC") != std::string::npos ||
         text.find("/SYS") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::writeScratch(parameterFileName,
                     "truvel.log\r\nx\r\nSam Sysop\r\nx\r\nx\r\nx\r\nx\r\n1\r\n250\r\n11\r\nThe Boss\r\n");
  fuzz::writeScratch("areas.bbs", "system line\r\n2 echo/a/ ALPHA\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::asText(data, size);
  if (namesSystemFiles(std::string(input))) return 0;
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      args.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  // The sysop's commands: each argument a word, a long option or its value.
  const BoardCommandLine line = readBoardCommandLine(args);
  if (line.command == BoardCommandLine::Command::none && (!line.words.empty() || !line.values.empty())) std::abort();
  if (line.words.size() + 2 * line.values.size() + line.switches.size() > args.size()) std::abort();
  std::string why;
  if (!readBoardChoice(line.words, why) && why.empty()) std::abort();
  fuzz::Context c;
  RunSettings parsed;
  parsed.noLog = true;
  std::unique_ptr<RunContext> run;
  const std::string tail = commandTail(args);
  try {
    readSettings(*c.host, tail, parsed);
    run = std::make_unique<RunContext>(*c.host, parsed);
    finishCommandLine(*run, tail);
  } catch (const RunEnd&) {
    return 0;
  } catch (const Failure& f) {
    if (f.code != code::overflow && f.code != code::fileNotOpen) std::abort();
    return 0;
  }
  const auto& s = run->settings;
  if (s.actionFlags == 0) std::abort();  // the usage text ends such a run
  // Areas come only from an areas file that was named.
  if (!run->areaTable.empty() && s.areasFile.empty()) std::abort();
  for (const std::string* dir : {&s.baseDir, &s.netDir, &s.outboundDir})
    if (!dir->empty() && dir->back() != '/' && dir->back() != '\\') std::abort();
  return 0;
}

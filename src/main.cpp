// truvel: tosses FidoNet stored messages into the board's message base and
// scans the board's waiting messages back out.
#include <csignal>
#include <string>
#include <vector>

#include "host/console.h"
#include "run/run_context.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // Before any file is opened: a board file must never become the console.
  truvel::host::openMissingStandardDescriptors();
  // A closed pipe on the console must not kill the run half way.
  std::signal(SIGPIPE, SIG_IGN);
  // Over a file-size limit a write must fail (disk full, code 61), not kill.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  truvel::RunContext ctx;
  return truvel::runTruvel(ctx, args);
}

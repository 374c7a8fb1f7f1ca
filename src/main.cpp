// truvel: tosses FidoNet stored messages into the board's message base and
// scans the board's waiting messages back out.
#include <string>
#include <vector>

#include "host/console.h"
#include "run/board_command.h"
#include "run/long_options.h"
#include "run/run_context.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // Before any file is opened: a board file must never become the console.
  truvel::host::openMissingStandardDescriptors();
  truvel::host::ignorePipeAndFileSizeSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  truvel::RunHost host;
  // --help and --version win wherever they stand, also beside a command.
  if (auto status = truvel::runEndingLongOption(host.console, args)) {
    host.console.flush();
    return *status;
  }
  if (auto status = truvel::runBoardCommand(host, args)) return *status;
  return truvel::runTruvel(host, args);
}

// truvel: tosses FidoNet stored messages into the board's message base and
// scans the board's waiting messages back out.
#include <string>
#include <vector>

#include "host/console.h"
#include "run/run_context.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // Before any file is opened: a board file must never become the console.
  truvel::host::openMissingStandardDescriptors();
  truvel::host::ignorePipeAndFileSizeSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  truvel::RunHost host;
  return truvel::runTruvel(host, args);
}

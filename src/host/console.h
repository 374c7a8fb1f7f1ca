// The console: text with line ends, and the 16-colour palette as ANSI
// sequences, which are written only to a terminal and never with NO_COLOR.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace truvel::host {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file the run opens later takes the place of the console.
void openMissingStandardDescriptors();

/// Ignores SIGPIPE, so that a closed pipe on the console does not kill the
/// run half way, and SIGXFSZ, so that a write over a file-size limit fails
/// (disk full, code 61) instead. Cannot fail.
void ignorePipeAndFileSizeSignals();

/// Standard input up to its end or `most` bytes, whichever comes first; a
/// read that fails is fatal (code 57).
std::string readStandardInput(std::size_t most);

class Console {
 public:
  // Writes to standard output; colours when it is a terminal and NO_COLOR is unset.
  Console();
  // Collects everything in `capture` instead (for tests), without colours.
  explicit Console(std::string* capture) : capture_(capture), colour_(false) {}

  void write(std::string_view text);
  void endLine();
  /// `text`, then the end of the line.
  void writeLine(std::string_view text);
  /// A whole line on standard error (for tests, into the capture too):
  /// what the log could not take.
  void writeError(std::string_view line);
  void setColour(int foreground, int background);
  // Puts the terminal back to its own colours at the end of a run.
  void resetColour();
  void flush();

 private:
  std::string* capture_ = nullptr;
  bool colour_ = false;
  bool coloured_ = false;
};

}  // namespace truvel::host

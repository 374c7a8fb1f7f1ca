// Shared by the fuzz targets: a scratch directory for the files a target
// writes, and a run context whose console output is kept, not printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "../support/recording_output.h"
#include "run/run_context.h"

namespace fuzz {

// A directory of its own for this process, made on first use and left as
// the current directory, so that relative names (KOMBPARM.KMB) land in it.
const std::string& scratchDir();

// Writes `data` to a file of the scratch directory and gives its path.
std::string writeScratch(const std::string& name, std::string_view data);
void removeScratch(const std::string& name);

// The host services of a run, its console captured, and an output that
// keeps what a layer says.
struct Context {
  std::string console;
  std::unique_ptr<truvel::RunHost> host;
  testing_support::RecordingOutput output;
  Context();
};

// Holds an intent's decoder (true: the bytes are a whole intent) to what
// a cut may leave: no bytes stop it, and bytes it takes as whole are no
// intent once cut after any of their lines. The lines before the last are
// tried sealed anew too, counted as one, all or all but one, so that
// changed fields get past the seal's hash to the decoder.
void checkIntentDecoder(std::string_view bytes, const std::function<bool(std::string_view)>& decodes);

inline std::string_view asText(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

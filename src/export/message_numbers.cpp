#include "export/message_numbers.h"

#include "host/file_system.h"
#include "text/numbers.h"

namespace truvel {

bool MessageNumbers::nextFree(std::string& path) {
  for (;;) {
    path = directory_ + digits(number_) + ".msg";
    // The listing knows every name this run wrote or removed; one written
    // by another program since is caught when the file is published.
    if (!fs_.takenByListing(path)) return true;
    if (number_ == 32767) return false;
    ++number_;
  }
}

std::vector<std::string> MessageNumbers::ahead(std::size_t count) {
  std::vector<std::string> paths;
  for (int n = number_; paths.size() < count; ++n) {
    std::string path = directory_ + digits(n) + ".msg";
    if (!fs_.takenByListing(path)) paths.push_back(std::move(path));
    if (n == 32767) break;
  }
  return paths;
}

}  // namespace truvel

// Request lists (NNNNnnnn.REQ): the file names one node is asked for, a
// line each, CR LF line ends, only ever appended to.
//
//   line: NAME [!password] [+time]   one requested file (or wildcard)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace truvel {

/// The lines a request message's subject asks for, without line ends: a
/// word beginning with '!' or '+' joins the line of the name before it.
std::vector<std::string> requestLines(std::string_view subject);

/// A line as the log may show it: a password word as "!" alone.
std::string requestLogText(std::string_view line);

}  // namespace truvel

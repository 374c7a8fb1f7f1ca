// Request lists: the lines a file request's subject puts into the mailer's
// list for the destination node (NNNNnnnn.REQ in the outbound).
//
//   line      = NAME [ " " word ]... CR LF
//   NAME      a file name or wildcard, as the user wrote it
//   "!" PASS  the password the remote asks for that file
//   "+" TIME  only when newer than TIME (Unix seconds)
//
// A "!" or "+" word belongs to the name before it; one with no name before
// it is a line of its own (the mailer then decides what it means).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace truvel {

// The lines for one subject, without CR LF: words split at blanks and
// tabs, every word requested.
std::vector<std::string> requestLines(std::string_view subject);

// A line as the log shows it: a "!" word becomes "!" alone, so no password
// reaches the log; everything else is kept.
std::string requestLogText(std::string_view line);

}  // namespace truvel

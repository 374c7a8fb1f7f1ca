// Running the built truvel on export work: the shared scratch node (this
// system is 2:250/11, log LOG.TXT), the export part of a run's console, and
// records as the board leaves them waiting.
#pragma once

#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "support/e2e_support.h"

namespace export_node {

using namespace testing_support;

// The import runs' node laid out for export: log LOG.TXT, areas file
// AREAS.BBS, alias "Op", only base/ made.
struct Node : import_fixture::Node {
  Node() : import_fixture::Node(import_fixture::NodeLayout{"LOG.TXT", "Op", "AREAS.BBS", {"base"}}) {}
};

// The lines of a run from its first export line up to the run-time line,
// which must end the run.
inline std::vector<std::string> exportLines(const RunResult& r) {
  std::vector<std::string> out;
  bool on = false;
  for (const auto& line : r.lines) {
    if (line.rfind("Exporting ", 0) == 0) on = true;
    if (on) out.push_back(line);
  }
  if (out.empty() || out.back().rfind("Run Time: ", 0) != 0) return {"(no run-time line)", r.out};
  out.pop_back();
  return out;
}

// A record as the board leaves it for export.
inline BaseRec waiting(const std::string& from, const std::string& subject, uint8_t statusFlags) {
  BaseRec r;
  r.fromName = from;
  r.toName = "Sysop";
  r.subject = subject;
  r.destNet = 250;
  r.destNode = 7;
  r.origNet = 250;
  r.origNode = 11;
  r.statusFlags = statusFlags;
  return r;
}

inline constexpr uint8_t netmailWaiting = 0x06;  // net pending, network
inline constexpr uint8_t echomailWaiting = 0x20;

}  // namespace export_node

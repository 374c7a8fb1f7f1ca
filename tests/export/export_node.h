// A scratch node for running the built truvel on export work: the
// parameter file (this system is 2:250/11, log LOG.TXT), a base directory
// and whatever directories the test makes. Paths given to truvel are
// relative to the node.
#pragma once

#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace export_node {

using namespace testing_support;

struct Node {
  TempDir dir;

  Node() {
    writeFile(dir / "KOMBPARM.KMB", parameterFile("LOG.TXT", "Board Op", 2, 250, 11, "Op"));
    fs::create_directories(dir / "base");
  }

  fs::path operator/(const std::string& name) const { return dir / name; }
  RunResult run(const std::vector<std::string>& args) const { return runTruvel(dir.path(), args); }
  std::vector<std::string> log() const { return logTexts(dir / "LOG.TXT"); }
  void add(int board, const BaseRec& rec, const std::string& text) const { addBoardMessage(dir / "base", board, rec, text); }
  std::string index(int board) const { return readFile(dir / "base" / boardFile("MData", board)); }
  void areas(const std::vector<std::string>& lines) const {
    std::vector<std::string> all = {"This system's own line"};
    all.insert(all.end(), lines.begin(), lines.end());
    writeFile(dir / "AREAS.BBS", crlfLines(all));
  }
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

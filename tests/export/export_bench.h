// A scratch node for the export tests: a base directory, a netmail
// directory and an outbound directory, with an output that records what
// the export says and the run's file system handed to the scan.
#pragma once

#include <string>
#include <vector>

#include "export/export_selection.h"
#include "export/scan_board.h"
#include "formats/mail_directory.h"
#include "formats/message_base.h"
#include "host/file_system.h"
#include "support/recording_output.h"
#include "support/test_support.h"

namespace export_bench {

using namespace testing_support;

inline constexpr int board = 3;

struct Bench {
  TempDir dir;
  // What the scan is handed: settings a test may change between scans, the
  // run's file system and an output that records.
  struct Context {
    struct {
      std::string baseDir, netDir, outboundDir;
      int16_t netBoard = 0;
      bool allowPrivateEcho = false;
    } settings;
    truvel::host::FileSystem fs;
    RecordingOutput output;
  } ctx;
  bool echo = false;  // what the next scan or write takes the board for

  Bench() {
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "net");
    fs::create_directories(dir / "out");
    ctx.settings.baseDir = dir.str() + "/base/";
    ctx.settings.netDir = dir.str() + "/net/";
    ctx.settings.outboundDir = dir.str() + "/out/";
    ctx.settings.netBoard = board;
  }

  fs::path base() const { return dir / "base"; }
  fs::path net() const { return dir / "net"; }
  fs::path out() const { return dir / "out"; }
  std::string netName(const std::string& name) const { return ctx.settings.netDir + name; }
  fs::path indexPath() const { return base() / boardFile("MData", board); }
  fs::path textPath() const { return base() / boardFile("MBase", board); }

  truvel::ScanSettings scanSettings() const {
    return truvel::ScanSettings{.baseDir = ctx.settings.baseDir,
                                .outboundDir = ctx.settings.outboundDir,
                                .allowPrivateEcho = ctx.settings.allowPrivateEcho};
  }

  // The netmail directory and board as the run hands them to the scan; for
  // echomail, the area TAG on the same directory and board.
  truvel::MailDirectory job() const {
    return truvel::MailDirectory{echo, ctx.settings.netDir, board, echo ? "TAG" : ""};
  }
  int16_t scan() { return truvel::scanBoard(job(), scanSettings(), ctx.fs, ctx.output); }

  // What the export said for the console, and its log entries, in order
  // (notices apart, in ctx.output.notices).
  const std::vector<std::string>& consoleLines() const { return ctx.output.said; }
  const std::vector<std::string>& logLines() const { return ctx.output.logged; }
  // The console lines as one text, for a look for one of them.
  std::string consoleText() const {
    std::string text;
    for (const auto& line : ctx.output.said) text += line + "\n";
    return text;
  }

  // Writes record `n` of the board out as `name` in the netmail directory,
  // the way the scan does, and gives the name it ended up under.
  std::string writeRecord(int n, const std::string& name, truvel::ExportOutcome* outcome = nullptr) {
    truvel::Board base(ctx.fs, ctx.settings.baseDir, board);
    truvel::BaseRecord rec = base.readRecord(n);
    truvel::MessageNumbers numbers(ctx.fs, ctx.settings.netDir);
    std::string fileName = netName(name);
    const truvel::ScanSettings settings = scanSettings();
    const truvel::ExportTarget target{.board = base,
                                      .directory = ctx.settings.netDir,
                                      .echo = echo,
                                      .settings = settings,
                                      .numbers = numbers,
                                      .fs = ctx.fs,
                                      .out = ctx.output};
    truvel::ExportOutcome o = truvel::writeStoredMessage(target, n, rec, fileName);
    if (outcome) *outcome = o;
    return fileName;
  }

  // Every file of the directory, dot names included.
  std::vector<std::string> netFiles() const { return listDir(net()); }

  // One record exported as 2.msg; the file's bytes. Other texts stand
  // before its own in MBase (so an empty text still has a text file).
  std::string exportOne(const BaseRec& rec, const std::string& text, bool asEcho = false) {
    writeFile(textPath(), "OTHER\r\n");
    addBoardMessage(base(), board, rec, text);
    echo = asEcho;
    writeRecord(1, "2.msg");
    return readFile(net() / "2.msg");
  }
};

// A record as the product reads it from the index.
inline truvel::BaseRecord toRecord(const BaseRec& r) {
  std::string b = r.bytes();
  truvel::RecordBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(b[i]);
  return truvel::decodeRecord(bytes);
}

}  // namespace export_bench

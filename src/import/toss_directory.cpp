#include "import/toss_directory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "formats/message_base.h"
#include "formats/stored_message.h"
#include "host/file.h"
#include "host/file_system.h"
#include "host/host_error.h"
#include "host/output.h"
#include "host/temporary_files.h"
#include "import/netmail_selection.h"
#include "text/numbers.h"

namespace truvel {

namespace {

constexpr int64_t lengthLimit = 16384;

// Everything that tells the netmail toss from the echomail toss.
struct TossRules {
  // Files of this size or less hold no message: netmail leaves them alone,
  // echomail deletes them (even with -D).
  int64_t nearEmpty;
  bool deleteNearEmpty;
  // The limit of 16384 bytes counts the text (netmail) or the whole file.
  bool limitCountsHeader;
  // Netmail's text gets a NUL after it before it is converted.
  bool appendNul;
  // Netmail takes only what is this system's (netmailIsOurs).
  bool addressedOnly;
  // Echomail removes another processor's high-water mark unread.
  bool removeHighWaterMark;
  // Echomail leaves our own exports (Local) for the packer.
  bool leaveLocal;
  // Netmail logs a cut text before the file is read, echomail after.
  bool logCutBeforeRead;
};

constexpr TossRules netmailRules{static_cast<int64_t>(headerSize), false, false, true, true, false, false, true};
constexpr TossRules echomailRules{192, true, true, false, false, true, true, false};

std::string startLine(const MailDirectory& job) {
  if (!job.echo) return "Importing Net Mail to board #" + digits(job.board) + "...";
  return "Importing Echo Mail to Board #" + digits(job.board) + " (" + job.tag + ")";
}

void fullBoardLines(const MailDirectory& job, host::Output& out) {
  const std::string board = digits(job.board);
  if (!job.echo) {
    out.say("KOMB Message Base is full...scan aborted.");
    out.log("KOMB Message Base #" + board + " is full.");
  } else {
    out.say("KOMB Message Base #" + board + " is full...scan aborted.");
    out.log("KOMB Message Base #" + board + " is full");
  }
}

void summaryLines(const MailDirectory& job, int16_t imported, host::Output& out) {
  if (!job.echo) {
    out.say(digits(imported) + " message(s) imported.");
  } else if (imported > 0) {
    out.say(" ");
    out.say(digits(imported) + " message(s) imported.");
    out.log("Imported " + digits(imported) + " message(s) to " + job.tag + ".");
  }
}

// A name that a DOS file system could have held: no backslash, no control byte.
bool dosName(const std::string& name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// One entry the toss takes up: a listed name, or a claim left by a run that
// was killed while tossing the message claimed.
struct Entry {
  std::string name;   // as the listing (or the claim) gives it
  std::string entry;  // the directory entry holding it now
  bool claimed = false;
};

// Backup names for a cut message: NNN.BAK, then NNN.B01 to NNN.B99.
std::vector<std::string> backupNames(const std::string& name) {
  std::string stem = name.size() >= 3 ? name.substr(0, name.size() - 3) : std::string();
  std::vector<std::string> names{stem + "BAK"};
  for (int i = 1; i <= 99; ++i) names.push_back(stem + "B" + (i < 10 ? "0" : "") + digits(i));
  return names;
}

// Puts a claimed file back under its name unless released.
class ClaimGuard {
 public:
  ClaimGuard(const host::DirectoryHandle& dir, std::string claim, std::string name)
      : dir_(dir), claim_(std::move(claim)), name_(std::move(name)) {}
  ~ClaimGuard() {
    if (claim_.empty() || name_.empty()) return;
    try {
      (void)dir_.rename(claim_, name_);
    } catch (const Failure&) {
      // The failure being reported is the one that counts.
    }
  }
  ClaimGuard(const ClaimGuard&) = delete;
  ClaimGuard& operator=(const ClaimGuard&) = delete;
  void release() { claim_.clear(); }

 private:
  const host::DirectoryHandle& dir_;
  std::string claim_;
  std::string name_;
};

class Toss {
 public:
  Toss(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs, host::Output& out)
      : job_(job),
        rules_(job.echo ? echomailRules : netmailRules),
        settings_(settings),
        fs_(fs),
        out_(out),
        hostDir_(host::toHostPath(job.directory)) {}

  int16_t run();

 private:
  enum class Step { next, stop };
  Step take(Board& board, const Entry& entry);
  // Removes a file unread (near-empty, high-water mark).
  Step removeUnread(const Entry& entry);
  // Claims a file for the toss; false when it is not to be tossed now.
  bool claim(const Entry& entry, bool textCut, std::string& claimed, Step& step);
  Step dispose(const Entry& entry, bool textCut, const std::string& claimed, std::string backup);
  // Gives a claim left by a killed run its own name back.
  void putBack(const Entry& entry);
  // A file not tossed now stays under its own name, a killed run's claim too.
  Step leave(const Entry& entry) {
    if (entry.claimed) putBack(entry);
    return Step::next;
  }
  // The first backup name after `after` (from the first when empty) that
  // no entry takes, in any case; empty when none is free.
  std::string freeBackupName(const std::string& name, const std::string& after) const;
  Step leaveDirectory();
  std::string shown(const std::string& name) const { return job_.directory + caretForm(name); }

  const MailDirectory& job_;
  const TossRules& rules_;
  const TossSettings& settings_;
  host::FileSystem& fs_;
  host::Output& out_;
  std::string hostDir_;
  host::DirectoryHandle dir_;
  int32_t baseCount_ = 0;  // not held to 16 bits: a board may be fuller than that
  int16_t imported_ = 0;
};

int16_t Toss::run() {
  out_.say(startLine(job_));
  host::DirectoryListing listing = fs_.listFiles(job_.directory, "*.MSG");
  for (const std::string& name : listing.notRegular) out_.notice(shown(name) + " is not a regular file; left alone.");
  std::vector<Entry> entries;
  for (auto& [entry, name] : listing.deadClaims) entries.push_back(Entry{name, entry, true});
  for (auto& name : listing.names) entries.push_back(Entry{name, name, false});
  if (!listing.opened.done() || entries.empty() || !dir_.open(hostDir_).done()) {
    out_.say(job_.echo ? "No Messages in Area's directory" : "No Messages in NetWork directory");
    if (!job_.echo) summaryLines(job_, 0, out_);
    return 0;
  }
  baseCount_ = countRecords(fs_, settings_.baseDir, job_.board);
  out_.say(baseCountText(baseCount_));
  out_.say("Scanning...;");
  Board board(fs_, settings_.baseDir, job_.board);
  for (const Entry& entry : entries) {
    if (baseCount_ >= baseLimit) {
      fullBoardLines(job_, out_);
      out_.notice("Board #" + digits(job_.board) + " is full; the messages of " +
                  (job_.echo ? "area " + job_.tag : std::string("the netmail directory")) + " wait.");
      break;
    }
    if (take(board, entry) == Step::stop) break;
  }
  board.release();
  summaryLines(job_, imported_, out_);
  return imported_;
}

Toss::Step Toss::take(Board& board, const Entry& entry) {
  if (!dosName(entry.name)) {
    out_.notice("Name " + shown(entry.name) + " is not a DOS file name; left alone.");
    return Step::next;
  }
  MessageHeader header;
  std::string text;
  bool textCut = false;
  {
    host::File file;
    switch (file.openListed(dir_, entry.entry)) {
      case host::File::Listed::gone:
        return Step::next;  // taken away since the listing: nothing to do
      case host::File::Listed::notRegular:
        out_.notice(shown(entry.entry) + " is not a regular file; left alone.");
        return Step::next;
      case host::File::Listed::opened:
        break;
    }
    const int64_t size = file.lengthAtOpen();
    int64_t textBytes = size - static_cast<int64_t>(headerSize);
    if (size <= rules_.nearEmpty) {
      if (!rules_.deleteNearEmpty) return leave(entry);
      // Our own export of an empty text is this small too, and must wait
      // for the packer like any other.
      if (size >= static_cast<int64_t>(headerSize)) {
        uint8_t attribute[2];
        file.readAt(header::attribute, attribute, 2);
        if (testBit(attribute, 2, attr::local)) return leave(entry);
      }
      file.close();
      return removeUnread(entry);
    }
    const int64_t limit = rules_.limitCountsHeader ? lengthLimit - static_cast<int64_t>(headerSize) : lengthLimit;
    if (textBytes > limit) {
      textBytes = limit;
      textCut = true;
    }
    auto logCut = [&] { out_.log("Message " + job_.directory + entry.name + " was too long to import completely"); };
    if (textCut && rules_.logCutBeforeRead) logCut();
    // Header and text in one read.
    text.resize(headerSize + static_cast<std::size_t>(textBytes));
    file.readAt(0, text.data(), text.size());
    HeaderBytes bytes;
    std::copy_n(text.begin(), headerSize, bytes.begin());
    header = decodeHeader(bytes);
    text.erase(0, headerSize);
    if (textCut && !rules_.logCutBeforeRead) logCut();
  }
  if (rules_.removeHighWaterMark && isHighWaterMark(header)) return removeUnread(entry);
  if (rules_.leaveLocal && testBit(header.attribute, attr::local)) return leave(entry);
  if (rules_.appendNul) text.push_back('\0');
  if (rules_.addressedOnly && !netmailIsOurs(header, text, settings_)) return leave(entry);

  std::string backup;
  if (textCut) {
    backup = freeBackupName(entry.name, {});
    if (backup.empty()) {
      out_.notice("No backup name is free for " + shown(entry.name) + "; left alone.");
      return leave(entry);
    }
  }
  std::string claimed;
  Step step = Step::next;
  if (!claim(entry, textCut, claimed, step)) return step;

  {
    // A run that stops before the message is on the board gives the file
    // its name back, so that nothing waits under a claim for a later run.
    ClaimGuard guard{dir_, claimed, entry.claimed ? std::string() : entry.entry};
    out_.say(entry.name + ": ;");
    imported_ = static_cast<int16_t>(imported_ + 1);
    appendMessage(board, header, std::move(text), job_.echo, settings_, out_);
    ++baseCount_;
    guard.release();
  }
  return dispose(entry, textCut, claimed, backup);
}

Toss::Step Toss::removeUnread(const Entry& entry) {
  FileResult removed = dir_.remove(entry.entry);
  if (removed.code == code::accessError) return leaveDirectory();
  if (removed.done()) fs_.noteRemoved(host::joinPath(hostDir_, entry.entry));
  return Step::next;
}

bool Toss::claim(const Entry& entry, bool textCut, std::string& claimed, Step& step) {
  // A file is tossed only when it can be disposed of afterwards: it is
  // first renamed to a name no scan takes, so that no failure to remove it
  // later can make a later run toss it again. With -D and a whole text the
  // file stays where it is, by the sysop's wish.
  if (entry.claimed) {
    claimed = entry.entry;
    return true;
  }
  if (!textCut && settings_.noKill) return true;
  const std::string name = host::claimName(entry.entry);
  FileResult renamed = dir_.rename(entry.entry, name);
  if (renamed.done()) {
    fs_.noteRemoved(host::joinPath(hostDir_, entry.entry));
    claimed = name;
    return true;
  }
  if (renamed.code == code::accessError) step = leaveDirectory();
  // Otherwise it was taken away since it was read: nothing to do.
  return false;
}

Toss::Step Toss::dispose(const Entry& entry, bool textCut, const std::string& claimed, std::string backup) {
  if (claimed.empty()) return Step::next;  // kept by -D
  if (!textCut) {
    if (settings_.noKill) {
      putBack(entry);
      return Step::next;
    }
    FileResult removed = dir_.remove(claimed);
    if (!removed.done() && !removed.missing()) return leaveDirectory();
    return Step::next;
  }
  const std::string first = backupNames(entry.name).front();
  for (;;) {
    FileResult renamed = dir_.rename(claimed, backup);
    if (renamed.done()) break;
    if (renamed.taken()) backup = freeBackupName(entry.name, backup);
    if (!renamed.taken() || backup.empty()) {
      out_.notice("No backup name is free for " + shown(entry.name) + "; left alone.");
      return Step::next;
    }
  }
  fs_.noteCreated(host::joinPath(hostDir_, backup));
  if (backup != first) {
    const std::string note = "Name " + job_.directory + first + " was taken; kept as " + job_.directory + backup;
    out_.say(note);
    out_.log(note);
  }
  return Step::next;
}

void Toss::putBack(const Entry& entry) {
  if (dir_.rename(entry.entry, entry.name).done()) fs_.noteCreated(host::joinPath(hostDir_, entry.name));
}

std::string Toss::freeBackupName(const std::string& name, const std::string& after) const {
  std::vector<std::string> names = backupNames(name);
  auto from = names.begin();
  if (!after.empty()) {
    from = std::find(names.begin(), names.end(), after);
    if (from != names.end()) ++from;
  }
  for (auto it = from; it != names.end(); ++it)
    if (!fs_.exists(host::joinPath(hostDir_, *it))) return *it;
  return {};
}

Toss::Step Toss::leaveDirectory() {
  out_.notice("Cannot remove messages from " + job_.directory + "; left alone.");
  return Step::stop;
}

}  // namespace

int16_t tossDirectory(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs,
                      host::Output& out) {
  return Toss(job, settings, fs, out).run();
}

}  // namespace truvel

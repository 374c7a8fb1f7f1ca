#include "import/toss_directory.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/message_base.h"
#include "formats/stored_message.h"
#include "formats/toss_intent.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/file_system.h"
#include "host/temporary_files.h"
#include "import/classify_message.h"
#include "import/netmail_selection.h"
#include "import/toss_batch.h"
#include "import/toss_recovery.h"
#include "report/failure_codes.h"
#include "report/output.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// A batch is what one group of flushes makes safe. 256 messages or 1 MiB
// of text: a few flushes then cost little beside 256 files read, a write
// of that size takes a few milliseconds under the board lock (far inside
// its quarter of a second), and the memory it needs stays near 1 MiB
// however many messages wait. Its sources stay open until it is committed
// and are closed in one call, so fewer when the open-file limit is low.
constexpr std::size_t batchMessages = 256;
constexpr std::size_t batchBytes = 1 << 20;

std::string startLine(const MailDirectory& job) {
  if (!job.echo) return "Importing Net Mail to board #" + digits(job.board) + "...";
  return "Importing Echo Mail to Board #" + digits(job.board) + " (" + job.tag + ")";
}

void fullBoardLines(const MailDirectory& job, Output& out) {
  const std::string board = digits(job.board);
  if (!job.echo) {
    out.say("KOMB Message Base is full...scan aborted.");
    out.log("KOMB Message Base #" + board + " is full.");
  } else {
    out.say("KOMB Message Base #" + board + " is full...scan aborted.");
    out.log("KOMB Message Base #" + board + " is full");
  }
}

void summaryLines(const MailDirectory& job, int16_t imported, Output& out) {
  if (!job.echo) {
    out.say(digits(imported) + " message(s) imported.");
  } else if (imported > 0) {
    out.say(" ");
    out.say(digits(imported) + " message(s) imported.");
    out.log("Imported " + digits(imported) + " message(s) to " + job.tag + ".");
  }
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

// A message taken into the current batch: its text waits in the batch's
// joined text, its source under its claim (or its own name, with -D).
struct Taken {
  BatchMessage message;  // its name as listed, its claim, what was read
  std::string backup;    // for a cut text, the backup name planned
  host::File source;     // read, kept open to be closed with the batch's others
};

// What was read of one file for its verdict.
struct ReadMessage {
  int64_t size = 0;   // the file's length
  int64_t read = 0;   // the bytes read of it
  uint64_t hash = 0;  // of those bytes
  MessageHeader header;
  std::string text;   // netmail's with its NUL
  host::File source;  // still open when the message is to be tossed
};

class Toss {
 public:
  Toss(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs, Output& out)
      : job_(job),
        rules_(job.echo ? echomailRules : netmailRules),
        settings_(settings),
        fs_(fs),
        out_(out),
        hostDir_(host::toHostPath(job.directory)) {}
  // A batch not made safe gives its files their names back.
  ~Toss() { giveBack(false); }
  Toss(const Toss&) = delete;
  Toss& operator=(const Toss&) = delete;

  int16_t run();

 private:
  enum class Step { next, stop };
  // What claiming a file came to: taken for the toss under `name` (empty
  // when -D keeps it under its own), or not, and how the toss goes on.
  struct Claim {
    bool taken = false;
    std::string name;
    Step step = Step::next;
  };
  // Reads, classifies and does what the verdict says with one entry.
  Step take(Board& board, const Entry& entry);
  // Takes the entries in order until the board is full or a step stops.
  void takeAll(Board& board, const std::vector<Entry>& entries);
  // What the verdict on a file needs of it; nothing when it is gone or not
  // a regular file (told to the sysop).
  std::optional<ReadMessage> read(const Entry& entry);
  // Claims a file and takes its message into the batch, which goes onto the
  // board when it is full (at once for a cut text).
  Step add(Board& board, const Entry& entry, ReadMessage message, bool textCut);
  // Removes a file unread (near-empty, high-water mark).
  Step removeUnread(const Entry& entry);
  // Claims a file for the toss.
  Claim claim(const Entry& entry, bool textCut);
  // Puts the batch on the board and on stable storage, then gives up its
  // sources.
  Step commit(Board& board);
  // Gives up a source whose message is safe on its board.
  Step dispose(const Taken& taken);
  // A cut message's file under a backup name, starting from `backup`.
  Step backUp(const std::string& name, const std::string& from, std::string backup);
  // Gives the batch's files from `from` on their names back; `say` tells
  // each name that is taken meanwhile to the sysop.
  void giveBack(bool say, std::size_t from = 0);
  // Gives a claim its own name back, never over another file.
  void putBack(const std::string& claimed, const std::string& name, bool say);
  // A file not tossed now stays under its own name, a killed run's claim too.
  Step leave(const Entry& entry) {
    if (entry.claimed) putBack(entry.entry, entry.name, true);
    return Step::next;
  }
  // Finishes what a dead run's intent tells of; stop when the directory
  // is to be left alone.
  Step recover();
  void writeIntent(const BatchPlan& plan);
  // Empties the intent once nothing it tells of is left to do; a failure
  // is thrown (droppedIntent: passed over, false).
  void dropIntent();
  bool droppedIntent() noexcept;
  // The first backup name after `after` (from the first when empty) that
  // no entry takes, in any case; empty when none is free.
  std::string freeBackupName(const std::string& name, const std::string& after) const;
  Step leaveDirectory();
  std::string shown(const std::string& name) const { return job_.directory + caretForm(name); }

  const MailDirectory& job_;
  const TossRules& rules_;
  const TossSettings& settings_;
  host::FileSystem& fs_;
  Output& out_;
  std::string hostDir_;
  host::DirectoryHandle dir_;
  int32_t baseCount_ = 0;  // not held to 16 bits: a board may be fuller than that
  int16_t imported_ = 0;
  std::vector<Taken> batch_;
  std::string batchText_;    // the batch's converted texts, one after another
  host::File intent_;        // open once this directory's first batch wrote one
  bool intentKept_ = false;  // it tells of sources the directory would not let go
};

// A dead run's claims first, then the names as listed.
std::vector<Entry> listedEntries(const host::DirectoryListing& listing) {
  std::vector<Entry> entries;
  for (const auto& [entry, name] : listing.deadClaims)
    entries.push_back(Entry{.name = name, .entry = entry, .claimed = true});
  for (const auto& name : listing.names) entries.push_back(Entry{.name = name, .entry = name, .claimed = false});
  return entries;
}

int16_t Toss::run() {
  out_.say(startLine(job_));
  const FileResult openedDir = dir_.open(hostDir_);
  const bool opened = openedDir.done();
  if (opened && recover() == Step::stop) return 0;
  host::DirectoryListing listing = fs_.listFiles(job_.directory, "*.MSG");
  // A directory that is there but cannot be read is not an empty one.
  if (const FileResult unread = opened ? listing.opened : openedDir; !unread.done() && !unread.missing()) {
    out_.notice("Cannot read " + (job_.directory.empty() ? std::string("./") : job_.directory) + ": " +
                std::strerror(unread.err) + "; left alone.");
    return 0;
  }
  for (const std::string& name : listing.notRegular) out_.notice(shown(name) + " is not a regular file; left alone.");
  const std::vector<Entry> entries = listedEntries(listing);
  if (!listing.opened.done() || entries.empty() || !opened) {
    out_.say(job_.echo ? "No Messages in Area's directory" : "No Messages in NetWork directory");
    if (!job_.echo) summaryLines(job_, 0, out_);
    return 0;
  }
  baseCount_ = countRecords(fs_, settings_.baseDir, job_.board);
  out_.say(baseCountText(baseCount_));
  out_.say("Scanning...;");
  Board board(fs_, settings_.baseDir, job_.board);
  takeAll(board, entries);
  // What was taken before a stop is still tossed.
  (void)commit(board);
  if (intent_.isOpen() && !intentKept_) {
    // Empty by now: a cut before its removal leaves nothing to do.
    intent_.close();
    (void)dir_.remove(intentFileName);  // T9
  }
  summaryLines(job_, imported_, out_);
  return imported_;
}

void Toss::takeAll(Board& board, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (baseCount_ >= baseLimit) {
      if (commit(board) == Step::next) {
        fullBoardLines(job_, out_);
        out_.notice("Board #" + digits(job_.board) + " is full; the messages of " +
                    (job_.echo ? "area " + job_.tag : std::string("the netmail directory")) + " wait.");
      }
      return;
    }
    if (take(board, entry) == Step::stop) return;
  }
}

Toss::Step Toss::take(Board& board, const Entry& entry) {
  if (!dosName(entry.name)) {
    out_.notice("Name " + shown(entry.name) + " is not a DOS file name; left alone.");
    return Step::next;
  }
  std::optional<ReadMessage> message = read(entry);
  if (!message) return Step::next;
  const TossVerdict verdict = classify(message->header, message->text, message->size, rules_, settings_);
  switch (verdict) {
    case TossVerdict::leave:
      return leave(entry);
    case TossVerdict::removeUnread:
      return removeUnread(entry);
    case TossVerdict::toss:
    case TossVerdict::tossCut:
      break;
  }
  return add(board, entry, std::move(*message), verdict == TossVerdict::tossCut);
}

std::optional<ReadMessage> Toss::read(const Entry& entry) {
  host::File file;
  switch (file.openListed(dir_, entry.entry)) {
    case host::File::Listed::gone:
      return std::nullopt;  // taken away since the listing: nothing to do
    case host::File::Listed::notRegular:
      out_.notice(shown(entry.entry) + " is not a regular file; left alone.");
      return std::nullopt;
    case host::File::Listed::opened:
      break;
  }
  ReadMessage message;
  message.size = file.lengthAtOpen();
  const ReadPlan plan = planRead(message.size, rules_);
  auto logCut = [&] { out_.log("Message " + job_.directory + entry.name + " was too long to import completely"); };
  if (plan.part == ReadPlan::Part::message && plan.textCut && rules_.logCutBeforeRead) logCut();
  PlannedRead got = readPlanned(file, plan, rules_, true);
  message.header = got.header;
  if (plan.part != ReadPlan::Part::message) return message;
  if (plan.textCut && !rules_.logCutBeforeRead) logCut();
  message.read = got.read;
  message.hash = got.hash;
  message.text = std::move(got.text);
  // Kept open: the batch's sources are closed together when it is committed.
  message.source = std::move(file);
  return message;
}

Toss::Step Toss::add(Board& board, const Entry& entry, ReadMessage message, bool textCut) {
  std::string backup;
  if (textCut) {
    backup = freeBackupName(entry.name, {});
    if (backup.empty()) {
      out_.notice("No backup name is free for " + shown(entry.name) + "; left alone.");
      return leave(entry);
    }
  }
  PreparedMessage prepared =
      prepareMessage(message.header, std::move(message.text), job_.echo, settings_, host::readClock());
  // A record's 32-bit text position ends the board's text file at 2 GiB.
  auto fits = [&] {
    return board.textEnd() + static_cast<int64_t>(batchText_.size() + prepared.text.size()) < textPositionLimit;
  };
  if (!fits() && (commit(board) == Step::stop || !fits())) {
    out_.notice(textFileName(settings_.baseDir, job_.board) + " cannot grow past 2 GiB; " + shown(entry.name) +
                " left alone.");
    (void)leave(entry);
    return Step::stop;
  }
  Claim claimed = claim(entry, textCut);
  if (!claimed.taken) return claimed.step;

  // In the batch before anything can fail, so that a stop gives the file
  // its name back and nothing waits under a claim for a later run.
  batch_.push_back(Taken{.message = BatchMessage{.name = entry.name,
                                                 .claimed = std::move(claimed.name),
                                                 .textCut = textCut,
                                                 .size = message.size,
                                                 .read = message.read,
                                                 .hash = message.hash,
                                                 .record = prepared.record,
                                                 .textLength = prepared.text.size()},
                         .backup = std::move(backup),
                         .source = std::move(message.source)});
  batchText_ += prepared.text;
  out_.say(entry.name + ": ;");
  imported_ = static_cast<int16_t>(imported_ + 1);
  sayMessage(message.header, prepared, job_.echo, out_);
  ++baseCount_;
  // A cut message's backup name is told at once, as the batch ends with it.
  if (textCut || batch_.size() >= std::min(batchMessages, host::batchFileRoom()) || batchText_.size() >= batchBytes)
    return commit(board);
  return Step::next;
}

Toss::Step Toss::removeUnread(const Entry& entry) {
  FileResult removed = dir_.remove(entry.entry);
  if (failureCodeFor(removed) == code::accessError) return leaveDirectory();
  if (removed.done()) fs_.noteRemoved(host::joinPath(hostDir_, entry.entry));
  return Step::next;
}

Toss::Claim Toss::claim(const Entry& entry, bool textCut) {
  // A file is tossed only when it can be disposed of afterwards: it is
  // first renamed to a name no scan takes, so that no failure to remove it
  // later can make a later run toss it again. With -D and a whole text the
  // file stays where it is, by the sysop's wish.
  if (entry.claimed) return Claim{.taken = true, .name = entry.entry, .step = Step::next};
  if (!textCut && settings_.noKill) return Claim{.taken = true, .name = {}, .step = Step::next};
  const std::string name = host::claimName(entry.entry);
  FileResult renamed = dir_.rename(entry.entry, name);  // T1
  if (renamed.done()) {
    fs_.noteRemoved(host::joinPath(hostDir_, entry.entry));
    return Claim{.taken = true, .name = name, .step = Step::next};
  }
  // Otherwise it was taken away since it was read: nothing to do.
  return Claim{
      .taken = false, .name = {}, .step = failureCodeFor(renamed) == code::accessError ? leaveDirectory() : Step::next};
}

Toss::Step Toss::commit(Board& board) {
  if (batch_.empty()) return Step::next;
  // Read whole when taken: the batch's sources are closed in one call.
  std::vector<host::File*> sources;
  for (Taken& t : batch_) sources.push_back(&t.source);
  host::File::closeAll(sources);
  // The order of the writes is the crash model's (run/crash_model.h).
  std::vector<std::size_t> lengths;
  for (const Taken& t : batch_) lengths.push_back(t.message.textLength);
  const Board::TextsPlaced placed = board.appendTexts(batchText_, lengths);  // T2
  Step step = Step::next;
  if (placed.count < batch_.size()) {
    // Another writer took the board's text file to its end meanwhile.
    const std::size_t left = batch_.size() - placed.count;
    out_.notice(textFileName(settings_.baseDir, job_.board) + " cannot grow past 2 GiB; " +
                digits(static_cast<long long>(left)) + " message(s) of " + job_.directory + " left alone.");
    giveBack(true, placed.count);
    batch_.resize(placed.count);
    imported_ = static_cast<int16_t>(imported_ - static_cast<int16_t>(left));
    baseCount_ -= static_cast<int32_t>(left);
    step = Step::stop;
  }
  if (batch_.empty()) {
    batchText_.clear();
    return step;
  }
  board.flushTexts();  // T3

  std::vector<BatchMessage> messages;
  for (const Taken& t : batch_) messages.push_back(t.message);
  // Where the records go unless another writer appends first; the next run
  // looks there, and wherever the batch's texts are pointed at.
  const BatchPlan plan = planBatch(messages, job_.board, placed.start, board.nextRecordsAt(), settings_.noKill);
  if (!plan.entries.empty()) writeIntent(plan);
  try {
    board.appendRecords(plan.records);  // T6
  } catch (const Failure&) {
    // The batch is cut back whole; its intent goes first, so that no later
    // text in the same place can pass for one of these.
    if (plan.entries.empty() || droppedIntent()) board.withdrawTexts(placed.start, plan.place.textEnd);
    throw;
  }
  board.flushRecords();  // T7

  // Every message placed is disposed of, also when the batch was cut short
  // above. Sources the directory would not let go stay claimed: the intent
  // stays too, so that the next run knows their messages are on the board.
  bool disposed = true;
  for (std::size_t done = 0; done < batch_.size() && disposed; ++done) {
    if (dispose(batch_[done]) == Step::stop) {  // T8
      step = Step::stop;
      disposed = false;
    }
  }
  batch_.clear();
  batchText_.clear();
  if (plan.entries.empty()) return step;
  dir_.flush();  // T8
  if (!disposed) {
    intentKept_ = true;
    return step;
  }
  dropIntent();
  return step;
}

void Toss::dropIntent() {
  intent_.truncate(0);  // T9
  intent_.flush();
}

bool Toss::droppedIntent() noexcept {
  try {
    dropIntent();
    return true;
  } catch (const Failure&) {
    return false;  // the failure being reported is the one that counts
  }
}

void Toss::writeIntent(const BatchPlan& plan) {
  const bool created = !intent_.isOpen();
  if (created) (void)intent_.open(host::joinPath(hostDir_, intentFileName), host::OpenMode::replace);
  const std::string bytes = encodeIntent(plan.entries, plan.place);
  intent_.writeAt(0, bytes.data(), bytes.size());  // T4
  intent_.flush();                                 // T5
  // Its name must be as stable as its content before a record relies on it.
  if (created) dir_.flush();  // T5
}

Toss::Step Toss::dispose(const Taken& taken) {
  const std::string& claimed = taken.message.claimed;
  if (claimed.empty()) return Step::next;  // kept by -D
  if (!taken.message.textCut) {
    if (settings_.noKill) {
      putBack(claimed, taken.message.name, true);
      return Step::next;
    }
    FileResult removed = dir_.remove(claimed);
    if (!removed.done() && !removed.missing()) return leaveDirectory();
    return Step::next;
  }
  return backUp(taken.message.name, claimed, taken.backup);
}

Toss::Step Toss::backUp(const std::string& name, const std::string& from, std::string backup) {
  const std::string first = backupNames(name).front();
  if (backup.empty()) backup = freeBackupName(name, {});
  for (;;) {
    FileResult renamed = backup.empty() ? FileResult{EEXIST} : dir_.rename(from, backup);
    if (renamed.done()) break;
    if (renamed.taken() && !backup.empty()) backup = freeBackupName(name, backup);
    if (!renamed.taken() || backup.empty()) {
      out_.notice("No backup name is free for " + shown(name) + "; left alone.");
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

void Toss::giveBack(bool say, std::size_t from) {
  for (std::size_t i = from; i < batch_.size(); ++i) {
    Taken& t = batch_[i];
    if (t.message.claimed.empty()) continue;
    try {
      putBack(t.message.claimed, t.message.name, say);
    } catch (const Failure&) {
      // The failure being reported is the one that counts.
    }
    t.message.claimed.clear();
  }
}

void Toss::putBack(const std::string& claimed, const std::string& name, bool say) {
  FileResult renamed = dir_.rename(claimed, name);
  if (renamed.done()) {
    fs_.noteCreated(host::joinPath(hostDir_, name));
    return;
  }
  // A new file took the name meanwhile: it is never replaced, and the
  // claim waits for the next run, which tosses it.
  if (renamed.taken() && say)
    out_.notice("Name " + shown(name) + " was taken meanwhile; kept as " + shown(claimed) + ".");
}

Toss::Step Toss::recover() {
  const IntentFound found = recoverTossIntent(dir_, fs_, settings_.baseDir);  // T10
  switch (found.kind) {
    case IntentFound::Kind::none:
      return Step::next;
    case IntentFound::Kind::notRegular:
      out_.notice(shown(intentFileName) + " is not a regular file; " + job_.directory + " left alone.");
      return Step::stop;
    case IntentFound::Kind::damaged:
      // Acting on it could toss a batch twice, or give up a file that is
      // not the batch's: the sysop decides.
      out_.notice(shown(intentFileName) + " is damaged; " + job_.directory +
                  " left alone: remove the claims of its messages that are on board #" + digits(job_.board) +
                  ", then the file.");
      return Step::stop;
    case IntentFound::Kind::read:
      break;
  }
  bool kept = false;
  for (const FinishedSource& f : found.finished) {
    if (f.source.empty()) continue;  // given up already
    if (f.entry.cut) {
      (void)backUp(f.entry.name, f.source, {});  // T11
      continue;
    }
    FileResult removed = dir_.remove(f.source);  // T11
    if (removed.done())
      fs_.noteRemoved(host::joinPath(hostDir_, f.source));
    else if (!removed.missing())
      kept = true;
  }
  dir_.flush();  // T11
  // The intent tells the next run that these messages are on their board.
  if (kept) return leaveDirectory();
  (void)dir_.remove(intentFileName);  // T12
  // Gone for good before any new claim is made here.
  dir_.flush();  // T12
  return Step::next;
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

int16_t tossDirectory(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs, Output& out) {
  return Toss(job, settings, fs, out).run();
}

}  // namespace truvel

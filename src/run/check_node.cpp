/*
 * Reads the options as a run does, then looks at what they lead to and writes what it finds.
 * checkNode turns the netmail board and the echo areas into a list of jobs; for each it checks the
 * directory and merges the board into a second list, so that a board shared by several jobs is
 * read once, with its uses combined. That second list is gone through after the directories, and
 * only if the message base directory can be read. The checks share one Report, whose count of
 * problems settles the closing line and the exit status.
 */
#include "run/check_node.h"

#include <array>
#include <string_view>

#include "export/export_selection.h"
#include "formats/areas_file.h"
#include "formats/message_base.h"
#include "formats/toss_intent.h"
#include "host/file.h"
#include "host/file_system.h"
#include "host/locks.h"
#include "host/path_access.h"
#include "import/survey_directory.h"
#include "run/command_line.h"
#include "run/exit_statuses.h"
#include "run/parameter_file.h"
#include "run/run_context.h"
#include "run/run_sequence.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace truvel {

namespace {

// The run's own option letters; any other word a run would pass over.
constexpr std::array<std::string_view, 14> runOptions{"-P", "-I", "-E", "-N", "-#", "-D", "-S",
                                                      "-F", "-Q", "-O", "-A", "-Z", "-R", "-L"};

// The check's lines: facts as they are, problems counted.
class Report {
 public:
  explicit Report(host::Console& console) : console_(console) {}
  void line(const std::string& text) { console_.writeLine(text); }
  void problem(const std::string& text) {
    ++problems_;
    line("Problem: " + text);
  }
  int problems() const { return problems_; }

 private:
  host::Console& console_;
  int problems_ = 0;
};

std::string shownDirectory(const std::string& dir) { return dir.empty() ? std::string("./") : dir; }

// What is wrong with a path the run would use, said as problems; false when
// it is not there as the kind asked for (nothing more can be read of it).
bool pathUsable(Report& report, const std::string& shown, const std::string& hostPath, bool directory,
                bool mayBeMissing = false) {
  const host::PathAccess access = host::pathAccess(hostPath);
  if (access.err != 0) {
    report.problem(shown + ": " + host::errorText(access.err));
    return false;
  }
  // With mayBeMissing the absence goes unreported but still gives false, so the caller has to tell
  // it apart from the failures already said.
  if (access.kind == host::PathAccess::Kind::missing) {
    if (!mayBeMissing) report.problem(shown + ": missing");
    return false;
  }
  const auto wanted = directory ? host::PathAccess::Kind::directory : host::PathAccess::Kind::regularFile;
  if (access.kind != wanted) {
    report.problem(shown + (directory ? ": not a directory" : ": not a regular file"));
    return false;
  }
  if (!access.readable) report.problem(shown + ": not readable by this user");
  if (!access.writable) report.problem(shown + ": not writable by this user");
  // Being unwritable is reported yet does not stop the check, since reading is enough to look
  // further.
  return access.readable;
}

void checkOptions(Report& report, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word.size() < 2) continue;
    bool known = false;
    // Compares the first two characters only, in upper case: `-pmail/` is known as -P. Words of
    // one character were passed over above, as a run does.
    for (std::string_view option : runOptions) known = known || upperAscii(word.substr(0, 2)) == option;
    if (!known) report.problem("unknown option " + caretForm(word) + ", which a run ignores");
  }
}

// The areas file as the run reads it, with what the run would tell the sysop.
std::vector<AreaEntry> checkAreasFile(Report& report, host::FileSystem& fs, const std::string& name) {
  if (name.empty()) return {};
  AreasFile file = readAreasFile(fs, name);
  if (file.outcome != AreasFile::Outcome::read) {
    report.problem(name + (file.outcome == AreasFile::Outcome::missing ? ": missing" : ": not an areas file") +
                   "; a run handles no echomail");
    return {};
  }
  if (file.overflowed) report.problem(name + ": holds more than 213 areas; a run ignores the rest");
  for (const AreaEntry& area : file.areas)
    if (!area.wholeDirectory.empty())
      report.problem(area.wholeDirectory + ": longer than 42 characters; a run cuts it to " +
                     trimBlanks(area.directory));
  // file.areas is a member, so without the move the return would copy it.
  return std::move(file.areas);
}

// One board as the run would use it: by the netmail directory, by echo areas or both.
struct BoardUse {
  int16_t board = 0;
  bool netmail = false;
  bool echo = false;
};

// Keeps one entry per board and sets the flag for this use. Netmail on board 1 followed by an echo
// area on board 1 leaves a single entry with both flags set, so the board's records are counted
// once.
void useBoard(std::vector<BoardUse>& boards, int16_t board, bool echo) {
  for (BoardUse& use : boards)
    if (use.board == board) {
      (echo ? use.echo : use.netmail) = true;
      return;
    }
  boards.push_back(BoardUse{.board = board, .netmail = !echo, .echo = echo});
}

void checkDirectory(Report& report, const MailDirectory& job, const RunSettings& s, host::FileSystem& fs, bool import) {
  const std::string shown = shownDirectory(job.directory);
  report.line((job.echo ? "Area " + job.tag + " directory " : std::string("Netmail directory ")) + shown + ", board #" +
              digits(job.board));
  if (job.echo && usesNetmailDirectory(s, job)) {
    report.problem(shown + ": the netmail directory; a run skips area " + job.tag);
    return;
  }
  // pathUsable stands first so that its problems are told for an export-only check too; the survey
  // of what would be tossed matters to an import alone.
  if (!pathUsable(report, shown, host::toHostPath(job.directory), true) || !import) return;
  const DirectorySurvey survey = surveyDirectory(job, tossSettings(s), fs);
  if (!survey.listed.done()) {
    report.problem(shown + ": " + host::errorText(survey.listed.err));
    return;
  }
  // Claims and intents left behind are told as facts here and do not raise the problem count; a
  // damaged intent file, below, does.
  report.line(shown + ": " + digits(survey.take) + " to toss, " + digits(survey.leave) + " to leave, " +
              digits(survey.removeUnread) + " to remove unread; " + counted(survey.deadClaims, "claim", "claims") +
              " and " + counted((survey.intentLeft ? 1 : 0) + survey.exportIntents, "intent", "intents") +
              " left by a dead run");
  if (survey.intentDamaged) report.problem(shown + intentFileName + ": damaged; a run leaves this directory alone");
  for (const std::string& name : survey.intentsNotRegular)
    report.problem(shown + name + ": not a regular file; a run leaves its records waiting");
  for (const std::string& name : survey.notRegular) report.problem(shown + caretForm(name) + ": not a regular file");
  for (const std::string& name : survey.notDosNames) report.problem(shown + caretForm(name) + ": not a DOS file name");
  for (const std::string& name : survey.unreadable)
    report.problem(shown + caretForm(name) + ": not readable by this user");
}

// A lock another holds is said; held past its bound, it is a problem.
void checkRecordLock(Report& report, const std::string& shown, const std::string& hostPath) {
  const long holder = host::recordLockHolder(hostPath);
  if (holder <= 0) return;
  report.line(shown + " is locked by process " + digits(holder) + ".");
  // The second look is given the bound of the wait; only a lock still held then is a problem. The
  // holder is read anew, so the process named may differ from the first.
  const int bound = host::recordLockWait();
  const long still = host::recordLockHolder(hostPath, bound);
  if (still > 0)
    report.problem(shown + ": locked by process " + digits(still) + " for longer than " +
                   counted(bound, "second", "seconds"));
}

// What a board's records say: how many wait to be sent, how many of those
// ask for files, and how many point outside its text file.
struct RecordCounts {
  long long waiting = 0;
  long long requests = 0;
  long long outside = 0;
  int firstOutside = 0;  // its number, from 1
};

RecordCounts countRecords(const std::vector<BaseRecord>& records, const BoardUse& use, int64_t textSize) {
  RecordCounts counts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BaseRecord& rec = records[i];
    // textStart counts from 1, so start 101 with length 50 ends at byte 150, which fits a text
    // file of 150 bytes and lies outside one of 149. The cast makes the sum in 64 bits.
    const int64_t end = static_cast<int64_t>(rec.textStart) - 1 + rec.textLength;
    // A negative length is outside whatever the start; a length of 0 points at nothing, so its
    // start is not looked at.
    const bool outside = rec.textLength < 0 || (rec.textLength > 0 && (rec.textStart < 1 || end > textSize));
    // The old count is 0 only at the first such record, so later ones leave firstOutside alone.
    if (outside && counts.outside++ == 0) counts.firstOutside = static_cast<int>(i) + 1;
    ExportSelection selection = ExportSelection::notWaiting;
    if (use.netmail) selection = selectForExport(rec, false);
    // Echo rules are tried only if the netmail rules did not pick the record, so a board used both
    // ways counts it once.
    if (use.echo && selection == ExportSelection::notWaiting) selection = selectForExport(rec, true);
    if (selection != ExportSelection::notWaiting) ++counts.waiting;
    if (selection == ExportSelection::ownBatch) ++counts.requests;
  }
  return counts;
}

void checkBoard(Report& report, const BoardUse& use, const RunSettings& s, host::FileSystem& fs, bool import,
                bool exportAsked) {
  const std::string index = indexFileName(s.baseDir, use.board);
  const std::string hostIndex = fs.resolve(index);
  if (!pathUsable(report, index, hostIndex, false, true)) {
    // pathUsable also gives false for an index it has already reported; only one that does not
    // exist is told as a board without messages.
    if (!host::entryExists(hostIndex)) report.line("Board #" + digits(use.board) + " " + index + ": no messages yet");
    return;
  }
  const std::string text = textFileName(s.baseDir, use.board);
  const std::string hostText = fs.resolve(text);
  const host::PathAccess textAccess = host::pathAccess(hostText);
  // The result is dropped because the call is made for the problems it reports: the records are
  // compared with the text file's size, not its contents.
  if (textAccess.kind != host::PathAccess::Kind::missing) (void)pathUsable(report, text, hostText, false);
  host::File file;
  if (!file.open(hostIndex, host::OpenMode::read).done()) return;
  const std::vector<BaseRecord> records = readBoardRecords(file);
  // A remainder means the file ends in part of a record; the count goes on with the records that
  // were read.
  if (file.length() % static_cast<int64_t>(recordSize) != 0)
    report.problem(index + ": " + digits(file.length()) + " bytes, not a whole number of " + digits(recordSize) +
                   "-byte records");
  const RecordCounts counts = countRecords(records, use, textAccess.size);
  std::string line = "Board #" + digits(use.board) + " " + index + ": " +
                     counted(static_cast<long long>(records.size()), "message", "messages");
  if (exportAsked)
    line += ", " + digits(counts.waiting) + " waiting to be sent, " +
            counted(counts.requests, "file request", "file requests") + " among them";
  report.line(line);
  if (counts.outside > 0)
    report.problem(index + ": " + counted(counts.outside, "record points", "records point") + " outside " + text +
                   ", the first #" + digits(counts.firstOutside));
  if (import && records.size() >= static_cast<std::size_t>(baseLimit))
    report.problem(index + ": full (" + digits(baseLimit) + " messages); a run tosses nothing more onto it");
  checkRecordLock(report, index, hostIndex);
}

void checkRunLock(Report& report) {
  if (!host::flockHeld(runLockName)) return;
  report.line(std::string(runLockName) + " is held by a run.");
  const double bound = runLockWait();
  // The wait uses the full bound; the cast drops a fraction of a second from the message only.
  if (host::flockHeld(runLockName, bound))
    report.problem(std::string(runLockName) + ": held by a run for longer than " +
                   counted(static_cast<long long>(bound), "second", "seconds"));
}

}  // namespace

int checkNode(RunHost& host, const std::vector<std::string>& words) {
  RunSettings s;
  {
    // The run's own reading of its options, its echoes and banner kept
    // from the console; a stop on the way (no parameter file) is shown.
    std::string said;
    // Collects its text in `said`, which is declared first and so outlives it.
    RunHost quiet(&said);
    try {
      readSettings(quiet, commandTail(words), s);
    } catch (const RunEnd& end) {
      host.console.write(said);
      return end.exitStatus;
    }
  }
  Report report(host.console);
  checkOptions(report, words);
  // With neither flag both are checked, whereas a run without them stops at the usage lines. With
  // -I alone, import is true and exportAsked false.
  const bool import = (s.actionFlags & actionImport) != 0 || s.actionFlags == 0;
  const bool exportAsked = (s.actionFlags & actionExport) != 0 || s.actionFlags == 0;
  if (s.ourZone < 0 && s.ourNet < 0 && s.ourNode < 0)
    report.line("Node: no address in " + std::string(parameterFileName));
  else
    report.line("Node " + digits(s.ourZone) + ":" + digits(s.ourNet) + "/" + digits(s.ourNode));
  checkRunLock(report);
  const std::vector<AreaEntry> areas = checkAreasFile(report, host.fs, s.areasFile);
  std::vector<MailDirectory> jobs;
  if (s.netBoard != 0) jobs.push_back(netmailJob(s));
  for (const MailDirectory& area : areaJobs(areas)) jobs.push_back(area);
  if (jobs.empty()) report.problem("no netmail board (-#) and no echo areas: a run has nothing to do");

  report.line("Message base directory " + shownDirectory(s.baseDir));
  // Kept for later: without a readable base directory the board files are not tried, though the
  // mail directories still are.
  const bool baseUsable = pathUsable(report, shownDirectory(s.baseDir), host::toHostPath(s.baseDir), true);
  if (exportAsked && !s.outboundDir.empty()) {
    report.line("Outbound directory " + s.outboundDir);
    (void)pathUsable(report, s.outboundDir, host::toHostPath(s.outboundDir), true);
  }
  std::vector<BoardUse> boards;
  for (const MailDirectory& job : jobs) {
    checkDirectory(report, job, s, host.fs, import);
    // Runs even when checkDirectory gave up early, so a missing mail directory does not keep its
    // board from being checked.
    useBoard(boards, job.board, job.echo);
  }
  if (baseUsable)
    for (const BoardUse& use : boards) checkBoard(report, use, s, host.fs, import, exportAsked);
  report.line(report.problems() == 0 ? std::string("Nothing wrong found.")
                                     : counted(report.problems(), "problem", "problems") + " found.");
  return report.problems() == 0 ? exitNormal : exitLeftForSysop;
}

}  // namespace truvel

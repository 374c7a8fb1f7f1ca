#include "import/survey_directory.h"

#include "formats/export_intent.h"
#include "formats/request_intent.h"
#include "formats/stored_message.h"
#include "formats/toss_intent.h"
#include "host/file.h"
#include "host/file_system.h"
#include "import/classify_message.h"
#include "report/failure_codes.h"

namespace truvel {

namespace {

void surveyIntent(const host::DirectoryHandle& dir, DirectorySurvey& survey) {
  host::File file;
  switch (file.openListed(dir, intentFileName)) {
    case host::File::Listed::gone:
      return;
    case host::File::Listed::notRegular:
      survey.intentLeft = survey.intentDamaged = true;
      return;
    case host::File::Listed::opened:
      break;
  }
  survey.intentLeft = true;
  // Larger than any batch writes, it is damaged to the run as well.
  if (file.lengthAtOpen() > intentSizeLimit) {
    survey.intentDamaged = true;
    return;
  }
  const std::string bytes = file.readSome(0, file.lengthAtOpen());
  // Emptied once its batch was done, there is nothing left to do; a torn
  // one is weighed against the board by the run; a damaged one is not
  // acted on.
  survey.intentDamaged = decodeIntent(bytes).state == IntentState::damaged;
}

// The export's intents are weighed by the export; here they are counted.
void surveyExportIntents(const host::DirectoryHandle& dir, DirectorySurvey& survey) {
  for (const char* name : {exportIntentName, requestIntentName}) {
    host::File file;
    const host::File::Listed listed = file.openListed(dir, name);
    if (listed == host::File::Listed::gone) continue;
    ++survey.exportIntents;
    if (listed == host::File::Listed::notRegular) survey.intentsNotRegular.emplace_back(name);
  }
}

// The verdict on one listed file; false when it is gone or no regular file.
bool verdictOn(const host::DirectoryHandle& dir, const std::string& name, const TossRules& rules,
               const TossSettings& settings, TossVerdict& verdict) {
  host::File file;
  if (file.openListed(dir, name) != host::File::Listed::opened) return false;
  const int64_t size = file.lengthAtOpen();
  const PlannedRead got = readPlanned(file, planRead(size, rules), rules, false);
  verdict = classify(got.header, got.text, size, rules, settings);
  return true;
}

}  // namespace

DirectorySurvey surveyDirectory(const MailDirectory& job, const TossSettings& settings, host::FileSystem& fs) {
  DirectorySurvey survey;
  const TossRules& rules = job.echo ? echomailRules : netmailRules;
  host::DirectoryHandle dir;
  const std::string hostDir = host::toHostPath(job.directory);
  survey.listed = dir.open(hostDir.empty() ? "." : hostDir);
  if (!survey.listed.done()) return survey;
  surveyIntent(dir, survey);
  surveyExportIntents(dir, survey);
  const host::DirectoryListing listing = fs.listFiles(job.directory, "*.MSG");
  survey.listed = listing.opened;
  survey.notRegular = listing.notRegular;
  survey.deadClaims = static_cast<int>(listing.deadClaims.size());
  for (const std::string& name : listing.names) {
    if (!dosName(name)) {
      survey.notDosNames.push_back(name);
      continue;
    }
    TossVerdict verdict{};
    try {
      if (!verdictOn(dir, name, rules, settings, verdict)) continue;
    } catch (const Failure& failure) {
      // The run would stop here; the survey says so and goes on.
      if (failure.code != code::accessError) throw;
      survey.unreadable.push_back(name);
      continue;
    }
    switch (verdict) {
      case TossVerdict::leave:
        ++survey.leave;
        break;
      case TossVerdict::removeUnread:
        ++survey.removeUnread;
        break;
      case TossVerdict::toss:
      case TossVerdict::tossCut:
        ++survey.take;
        break;
    }
  }
  return survey;
}

}  // namespace truvel

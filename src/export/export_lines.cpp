/*
 * Turns a record's numbers and names into finished lines and passes them to the caller's Output,
 * keeping no state between calls; the busy line is the general waiting line with a fixed reason.
 */
#include "export/export_lines.h"

#include "report/output.h"
#include "text/numbers.h"

namespace truvel {

void announceExport(int n, const BaseRecord& rec, bool echo, const std::string& fileName, Output& out) {
  // Netmail is both logged and shown; echomail is only shown, so an area's messages add no line
  // each to the log here.
  if (!echo) {
    std::string target = digits(rec.destNet) + "/" + digits(rec.destNode) + " as " + fileName;
    out.log("Exporting #" + digits(n) + " to " + target);
    out.say("#" + digits(n) + " to " + target);
  } else {
    // The name is a fixed field filled up with blanks, not a NUL-terminated string, so the view
    // takes its whole size and the trim drops the padding.
    out.say("#" + digits(n) + " from " +
            caretForm(trimTrailingBlanks(std::string_view(rec.fromName.data(), rec.fromName.size()))) + " as " +
            fileName);
  }
}

void sayNodeWaits(const BaseRecord& rec, const std::string& why, Output& out) {
  // The reason is joined on directly, so it must bring its own leading blank, as " is busy" does.
  const std::string note = digits(rec.destNet) + "/" + digits(rec.destNode) + why;
  out.say(note);
  out.log(note);
}

void sayBusy(const BaseRecord& rec, Output& out) { sayNodeWaits(rec, " is busy", out); }

void sayLeftAlone(const std::string& directory, const std::string& name, Output& out) {
  // No separator is added: the directory must end in its slash, as "net/" with "2.msg" gives
  // "net/2.msg".
  out.notice(directory + name + " is not a regular file; left alone.");
}

}  // namespace truvel

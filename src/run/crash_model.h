// What a run cut short leaves behind, and why the next run repairs it.
//
// This header holds no code: it is the one place where the order of the
// writes to the board and the message directories is written down. A cut
// is a kill (the page cache keeps what was written) or a power cut (only
// what was flushed is kept; a flush is fdatasync of a file, fsync of a
// directory). Only a run holding the run lock (truvel.lock) writes claims
// or intents, so whatever such a run finds of them is a dead run's, whatever
// process id its name carries.
//
// TOSS
//
// A directory is tossed in batches of at most 256 messages or 1 MiB of
// text; a batch also ends at the end of the directory, before the board's
// record limit, before MBase.NNN would pass 2 GiB, and after a message
// whose text is cut (its backup name is told at once). For each batch:
//
//   1. each message is read, claimed (renamed to .truvel-<pid>.claim.NAME)
//      and its console line (and for netmail its log entry) written: these
//      lines say a message was taken, not that it is safe;
//   2. the batch's texts are appended to MBase.NNN in one write under one
//      short hold of the board lock; MBase.NNN is flushed after the release;
//   3. the intent (.truvel-toss.intent in the message directory) is written
//      and flushed, naming for each message whose source is to be given up
//      its name, claim, length, a hash of the bytes read, and the textStart
//      and textLength of its record; the directory is flushed once, when
//      the intent is first made there;
//   4. the batch's records are appended to MData.NNN in one write under one
//      short hold of the board lock; MData.NNN is flushed after the release;
//   5. the sources are given up (claims removed, or renamed to their backup
//      names) and the directory is flushed;
//   6. the intent is emptied and flushed; at the end of the directory it is
//      removed (an empty one left by a cut means nothing).
//
// A cut between any two steps:
//   - before 3: no record points at the new texts, which the board never
//     shows; the claims (or, if their renames were lost, the names) are
//     still there and are tossed by the next run once;
//   - between 3 and 5: the next run reads the intent before it lists the
//     directory: a message whose record (textStart, textLength) is on its
//     board is done, and its claim or its own name, if the file's length
//     and hash still match, is given up; one whose record is not there is
//     tossed again from its claim or name. A torn intent (no valid last
//     line) was never relied on, since step 4 follows its flush. The
//     intent's removal is flushed before the directory gets new claims;
//   - after 5: the sources are gone for good and the intent tells of
//     messages already done, whose files are gone or no longer match.
// A text is placed only at the end of MBase.NNN, and cut back only once
// no intent names it, so a record with those two numbers is that message's
// and no other's. A failed write (disk full, code 61) is cut back whole (a
// failed write of the records: the intent emptied first, then the texts,
// when they are still the file's last bytes) and the batch's files get
// their names back. A failed flush (code 57)
// gives nothing up: the files get their names back, the intent stays, and
// the next run finishes the batch exactly once. A name given back never
// replaces a file another program wrote meanwhile: the claim then stays and
// is tossed by the next run. With -D the whole-text sources stay by the
// sysop's wish and are tossed again by every run; steps 2 and 4 keep their
// order and flushes.
//
// Never under the board lock: a flush, console or log output, opening a
// file, or anything else that can block.
#pragma once

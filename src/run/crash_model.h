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
// text (fewer where the open-file limit is low: the sources stay open
// until T2 and are closed together); a batch also ends at the end of the
// directory, before the board's record limit, before MBase.NNN would pass
// 2 GiB, and after a message whose text is cut (its backup name is told at
// once). What each batch's writes put where is planned before the first of
// them (import/toss_batch.h). For each batch:
//   T1. each message is read, claimed (renamed to .truvel-<pid>.claim.NAME)
//       and its console line (and for netmail its log entry) written: these
//       lines say a message was taken, not that it is safe;
//   T2. the batch's texts are appended to MBase.NNN in one write under one
//       short hold of the board lock;
//   T3. MBase.NNN is flushed, after the release;
//   T4. the intent (.truvel-toss.intent in the message directory,
//       formats/toss_intent.h) is written: where the batch's records are to
//       go in MData.NNN (the offset the append's hold found), where its
//       texts lie, each record's bytes, and for each message whose source
//       is to be given up its name, claim, length, a hash of the bytes read
//       and its record's textStart and textLength;
//   T5. the intent is flushed, and the directory once, when the intent is
//       first made there;
//   T6. the batch's records are appended to MData.NNN in one write under
//       one short hold of the board lock;
//   T7. MData.NNN is flushed, after the release;
//   T8. the sources are given up (claims removed, or renamed to their backup
//       names) and the directory is flushed;
//   T9. the intent is emptied and flushed; at the end of the directory it is
//       removed (an empty one left by a cut means nothing).
// The next run reads a dead run's intent before it lists the directory:
//   T10. a whole intent: its batch's records are looked for on the board (a
//       record pointing at one of the batch's texts is that message's and
//       no other's). Where the batch's first record found lies (the
//       intent's place when none is), each missing record is written in
//       place under the lock when its place holds only zeros, its own bytes
//       or nothing, up to the first place that holds anything else, and
//       MData.NNN is flushed. A record of the board's is never cut or
//       written over: a missing message whose place the board took is
//       tossed again from its claim, appended like any other (its old text
//       stays in MBase.NNN, pointed at by nothing);
//   T11. each message now on its board whose claim (or own name) still
//       holds the bytes read is given up, and the directory flushed; a
//       source the directory will not let go keeps the intent for the next
//       run (the directory is left with a line);
//   T12. the intent is removed and the directory flushed, before the
//       directory gets new claims.
// A cut between any two steps:
//   - before T5: no record points at the new texts, which the board never
//     shows; the claims (or, if their renames were lost, the names) are
//     still there and are tossed by the next run once. A torn intent (no
//     last line, a cut during T4) is dropped when the board holds no record
//     pointing at the batch's texts; one that cannot show that, like one
//     complete-looking that fails its own check or names a file outside
//     its directory, is damaged: the directory is left alone with a line
//     naming the file and how to release it (check the messages, remove
//     the file), status 3, and nothing is tossed a second time;
//   - between T5 and T8: T10 to T12. A power cut before T7 can leave the
//     index longer with some of the new bytes not there (zeros, a record
//     cut half way): T10 writes them again. A board program that appended
//     its own posts after the cut keeps them where they are;
//   - after T8: the sources are gone for good and the intent tells of
//     messages already done, whose files are gone or no longer match.
// An intent of the previous release (one hash of all the batch's records,
// no record bytes) is still read: a record pointing at an entry's text is
// there; a torn append is cut back only when everything from the intent's
// place to the end of the index is the batch's records or zeros.
// A failed write (disk full, code 61) is cut back whole (a failed write of
// the records: the intent emptied first, then the texts, when they are
// still the file's last bytes) and the batch's files get their names back.
// A failed flush (code 57) gives nothing up: the files get their names
// back, the intent stays, and the next run finishes the batch exactly
// once. A name given back never replaces a file another program wrote
// meanwhile: the claim then stays and is tossed by the next run. With -D
// the whole-text sources stay by the sysop's wish and are tossed again by
// every run; T2 and T6 keep their order and flushes.
//
// EXPORT
//
// Export (export/scan_board.cpp, ExportBatch): a board's waiting records
// go out in batches of at most 512 messages or 2 MiB (fewer where the
// open-file limit is low: the files stay open until the batch is done and
// are closed together). For each batch, in this order:
//   E1. each message is written whole into a file without a name
//       (O_TMPFILE), or, where the file system has none, into a dot-named
//       temporary that no scan for *.MSG takes;
//   E2. the batch's intent (.truvel-export.intent in the message
//       directory, formats/export_intent.h) is written: for each message
//       its record, the name it is to get and its length and hash. Where
//       the disk is too full for it, the batch's last files are let go
//       until it fits (their records wait, unannounced);
//   E3. one syncfs on the message directory's file system makes every
//       byte of them and of the intent, and the intent's name, stable;
//   E4. the batch's records are read again in one read under the board
//       lock (nothing else is done while it is held); a record the board
//       killed, sent or changed since it was read ahead is dropped with its
//       file, and no line is shown for it;
//   E5. the others get their n.msg names (linkat, or a rename that never
//       replaces), each with its console and log lines, outside the lock.
//       A name that is not the one the intent planned (taken meanwhile, or
//       a dropped record's) is first written into the intent, which is
//       flushed with its directory, before it is tried;
//   E6. the directory is flushed (fsync), so the names are stable;
//   E7. the records are read again under the board lock and only the bits
//       the export owns are changed (sent, killed for kill-sent, the
//       pending flags); runs of adjacent records go back in one write;
//   E8. MData is flushed;
//   E9. at the end of the directory the intent is removed (one left by a
//       cut after E8 names records that no longer wait).
// A record with a file request is a batch of its own, and its request has
// steps of its own:
//   R1. before E5 its node's busy flag is taken (its bytes flushed before
//       it gets its name, then the outbound flushed), and the request
//       intent's name (.truvel-request.intent in the message directory)
//       is opened as a regular file of ours; a link, a directory or
//       anything else there is left alone with a line (exit 3), and the
//       record waits;
//   R2. after the message's name (E5) and before E6 the request intent is
//       written and flushed: the board and record, the message's name and
//       hash, the list, the list's length before the lines, and the lines;
//       E6 makes its name stable with the message's;
//   R3. then the lines are appended to the list and the list flushed
//       (fdatasync), and the outbound too when the list was made now. A
//       failure in R2 or R3 takes the message back (its name removed) and
//       the request intent with it: the record waits;
//   R4. after E8 the busy flag is removed (only while its name still holds
//       our file), then the request intent.
// The next export of a directory first settles what a dead run left (only
// a run holding the run lock writes either intent, so one found is a dead
// run's; a torn one was never relied on: nothing is named, and no line
// appended, before its flush):
//   E10. a record the batch's intent lists that still waits, still gives
//        the listed bytes, and whose file is there under the listed name
//        with those bytes, is marked sent and MData flushed: it went out;
//   E11. such a record with a file request and no request intent: its
//        lines never reached the list (R3 follows R2), so its message is
//        taken back and both go out once with this run;
//   R5. with a request intent whose record still waits, the node's flag is
//       taken (the mailer could not have taken the list while the dead
//       run's flag stood); with the node busy the intent waits;
//   R6. the lines found at the recorded length are the dead run's,
//       appended after the message's name was stable: the record is marked
//       sent and MData flushed, nothing sent again;
//   R7. otherwise a partial tail of them (nothing else) is cut back and the
//       message, when it is there with its hash, taken back: the record
//       goes out as any other, lines and all.
//   If the request intent's record no longer waits, the cut came after E8:
//   the intent is removed, and the dead run's flag with it.
// A cut between any two steps:
//   - before E5: nothing has a name. Unnamed files vanish with the process;
//     a dot temporary is swept by the next scan of that directory. The
//     records still wait and go out once with the next run.
//   - between E5 and E8: a named file is always whole (E3 came first) and
//     listed in the intent under that name; if the name reached the disk,
//     E10 marks its record, otherwise the record goes out once with the
//     next run. A request's message and lines are settled by E11 and R5 to
//     R7. So no message goes out twice, and no line is there twice, as
//     long as nothing else touches the message directory between the cut
//     and the next run: a tosser that packs and removes a named file
//     before then leaves its record waiting, and it goes out again.
//   - after E8: the batch is done, exactly once.
// A flush that fails stops the run with code 57: at E3 nothing is named;
// at E6 the names given are taken back, so the records, still waiting, go
// out once with the next run; at R2 or R3 the lines are cut back, the
// message taken back, the request intent removed and the record waits; at
// E8 the batch is out and marked, perhaps not lastingly, and the intent,
// left, lets the next run mark it again (E10).
// Nothing is given up early: a record is marked sent (E7) only after its
// message's bytes (E3), its name (E6) and its request lines (R3) are
// stable, so no cut can leave a record sent without its message. A record
// the board changes after E4 keeps the board's change (E7 works on the
// copy read under the lock), and the message stands.
//
// Never under the board lock, in either phase: a flush, console or log
// output, opening a file, or anything else that can block.
#pragma once

// What a run leaves when it is killed or the power fails at any moment,
// and why the next run repairs it. Comments only: the order of the writes
// lives in the code each section names, and this is the one place that
// says why that order is safe.
#pragma once

// Export (export/scan_board.cpp, ExportBatch): a board's waiting records
// go out in batches of at most 64 messages or 1 MiB. For each batch, in
// this order:
//   E1. each message is written whole into a file without a name
//       (O_TMPFILE), or, where the file system has none, into a dot-named
//       temporary that no scan for *.MSG takes;
//   E2. one syncfs on the message directory's file system makes every
//       byte of them stable;
//   E3. the batch's records are read again in one read under the board
//       lock (nothing else is done while it is held); a record the board
//       killed, sent or changed since it was read ahead is dropped with its
//       file, and no line is shown for it;
//   E4. the others get their n.msg names (linkat, or a rename that never
//       replaces), each with its console and log lines, outside the lock;
//   E5. the directory is flushed (fsync), so the names are stable;
//   E6. a record with a file request is a batch of its own: its lines are
//       appended to the node's list and the list flushed (fdatasync);
//   E7. the records are read again under the board lock and only the bits
//       the export owns are changed (sent, killed for kill-sent, the
//       pending flags); runs of adjacent records go back in one write;
//   E8. MData is flushed.
// A cut between any two steps:
//   - before E4: nothing has a name. Unnamed files vanish with the process;
//     a dot temporary is swept by the next scan of that directory. The
//     records still wait and go out once with the next run.
//   - between E4 and E8: a named file is always whole (E2 came first),
//     but its record may still wait. If the name did not reach the disk,
//     the next run exports the record once; if it did, the next run exports
//     it again. Only this step doubles, and at most one batch: the tosser
//     may already have packed and removed the file, so its absence proves
//     nothing and the next run cannot tell. The man page says so.
//   - between E5 and E6 (a request): the message is out, its record waits
//     and its lines are not written; the next run writes message and
//     lines again, so the lines are there once, after a message.
//   - after E8: the batch is done, exactly once.
// A flush that fails stops the run with code 57: at E2 nothing is named;
// at E5 the names given are taken back, so the records, still waiting, go
// out once with the next run; at E6 the lines are cut back, the message
// taken back and the record waits; at E8 the batch is out and marked,
// perhaps not lastingly, which again doubles at most that batch.
// Nothing is given up early: a record is marked sent (E7) only after its
// message's bytes (E2), its name (E5) and its request lines (E6) are
// stable, so no cut can leave a record sent without its message. A record
// the board changes after E3 keeps the board's change (E7 works on the
// copy read under the lock), and the message stands.

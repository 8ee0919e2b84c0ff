// Message extensions: a table of plain function pointers through which an optional
// feature (the attachments of --attachments) takes part in writing a message, at the
// writer's decision points, without the conversion knowing it. The run installs at
// most one table (messageHooks); with none installed, a message costs one test of
// that pointer, and every pointer of a table may be nullptr for "nothing to do here".
//
// A message is written in one or two writings, both by writeMessage:
//   1. The first writing watches: it writes the message as without the extension and
//      hands the extension each watched line it writes (watchBodyLine, and
//      watchHeaderLine when set). Nothing of the message is changed by it.
//   2. When rewrite says so, the conversion record is put back from the checkpoint
//      taken before the first writing (the whole ConversionState, the reader's state,
//      the mailbox's counters, the multipart scan's record, the separator line and both
//      stream positions), beforeRewrite may read the message ahead, the checkpoint is
//      put back again, and the message is written a second time over what the first
//      wrote (an extension asks for it only when the second writing is not shorter:
//      the output is not cut back). In it, beginWriting decides whether the
//      per-writing hooks are called; they then shape the message's structure.
// The hooks of one writing are called in this order: beginWriting, then for each line
// of the header block holdHeaderLine, headerEnds at the blank line that closes it, then
// for the body bodyRunStop before each run and beforeBodyLine before each line read on
// its own, and messageEnds last, before the blank line that closes a header block that
// has none. mailboxEnds comes once per mailbox, behind its line of counts.
//
// What the points are for: a new outer multipart/mixed around the message takes its
// header lines with holdHeaderLine, opens the structure at headerEnds and closes it
// at messageEnds; a look at the whole body before it is written again (that a
// boundary occurs in none of its lines) is beforeRewrite; a structure put around one
// part of the body (a multipart/related around an HTML part) stops the runs at the
// part's delimiter lines with bodyRunStop and writes in their place with
// beforeBodyLine; files named in a header line are watchHeaderLine's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/convert.h"
#include "platform/platform.h"

struct MessageHooks {
    // ---- the first writing
    // Before the first writing of a message.
    void (*beginWatch)();
    // A whole body line of the first writing that may be watched (mayBeWatched) and
    // does not continue a cut line, as the writer is about to write it.
    void (*watchBodyLine)(const char* line);
    // A header line of the first writing (its class as read), as the writer has it:
    // every line that may be watched (below) and every other line the
    // writer reads on its own, and the continuation lines behind each of them (a
    // continuation line behind lines passed in a run is not handed over).
    void (*watchHeaderLine)(int kind, const char* line, size_t length);
    // After a first writing that succeeded: whether the message is written again.
    bool (*rewrite)();
    // Between the writings, with the input put back at the message's header block: may
    // read ahead in the message (a look at its body); the input, the reader and the
    // record are put back behind it. 0, or -1 after a reported error.
    int (*beforeRewrite)(platform::InStream& in);

    // ---- each writing
    // Before anything of the message is written, the input behind its separator line:
    // whether the hooks below take part in this writing.
    bool (*beginWriting)(platform::InStream& in);
    // A header line (class as read, after the writer's own changes): true when the
    // hook keeps it and the writer does not write it. `written`: whether the writer
    // would write it.
    bool (*holdHeaderLine)(int kind, const char* line, size_t length, bool written);
    // At the blank line that closes the header block, before anything is written for
    // it. 0, or -1 after a reported error.
    int (*headerEnds)(platform::InStream& in, platform::OutStream* out);
    // Where a run of body lines must stop at the latest (messageEnd: nowhere earlier).
    int64_t (*bodyRunStop)(int64_t messageEnd);
    // A body line that begins at offset has been read and is about to be written:
    // 0 to write it, 1 when the hook wrote what stands for it, -1 after a reported
    // error.
    int (*beforeBodyLine)(platform::InStream& in, platform::OutStream* out, int64_t offset);
    // The message has ended (its last line is written): what the hook still owes it.
    // 0, or -1 after a reported error.
    int (*messageEnds)(platform::InStream& in, platform::OutStream* out);

    // ---- each mailbox
    // Behind the mailbox's line of counts (with the warnings of mail left out): what
    // the extension reports of the whole mailbox.
    void (*mailboxEnds)();

    // Whether a worker thread may convert pieces of a mailbox ahead with these hooks
    // (convert/pieces.h). It may when the first writing's hooks keep what they watch in
    // state of the converting thread (CONVERSION_LOCAL) and, on a worker
    // (convertingAhead), spoil the piece (spoilsPiece) the moment a message needs
    // anything else: a look-up, a report, a count of the run or the mailbox, or a
    // second writing, which rewrite then does not ask for. The other hooks then run on
    // the main thread only.
    bool runsAhead;
};

// The table of the run, or nullptr.
inline const MessageHooks* messageHooks = nullptr;
inline void installMessageHooks(const MessageHooks* hooks) { messageHooks = hooks; }

// The table while a first writing is under way, else nullptr.
inline CONVERSION_LOCAL const MessageHooks* watchingHooks = nullptr;

// Body lines that may be watched: those that begin, in any case, with "a" or "e" (the
// lines that name files begin "Attachment Converted: " and "Embedded Content: "). The
// watched-lines readers of the stream (passPlainUnwatchedBodyLines and
// skipUneventfulUnwatchedLines in reader_state.h) stop before every such line that
// may begin one of those texts.
inline bool mayBeWatched(const char* line) { return (line[0] | 0x20) == 'a' || (line[0] | 0x20) == 'e'; }
// Header lines that may be watched are those that begin, in any case, with "Content-"
// or "X-Attachments:" (passPlainHeaderLines with WatchesHeaders stops before each).

// Writes the message whose separator line is in lineBuffer, the input behind it: once
// by writeMessage, or through the run's hooks as above. Gives what writeMessage gives.
int writeMessageWithHooks(platform::InStream& in, platform::OutStream* out);
inline int writeNextMessage(platform::InStream& in, platform::OutStream* out) {
    return messageHooks ? writeMessageWithHooks(in, out) : writeMessage(in, out);
}

// Converting a large mailbox in pieces, on worker threads beside the main thread.
//
// The main thread cuts the mailbox into pieces (runs of index entries, or stretches of
// the file for the sequential conversion) and posts them; a worker converts a piece
// ahead into an output buffer of its own. It starts from the state the conversion has
// at the boundary in front of the piece's first message: to learn that state it first
// converts the message in front of the piece and throws that away. The main thread
// takes the pieces in their order. A piece whose first message begins where the
// conversion so far ended, in the same state, holds the very bytes that the
// conversion on one thread writes there: its output goes to the file and its counts
// to the mailbox's. What does not fit is converted on the main thread itself, from
// where the pieces stopped fitting: a piece whose boundary state differs, one whose
// conversion would report anything (a warning, an error, a notice, an item of the
// verdict: see convertingAhead) from the message that reports on, and one whose
// output outgrew its buffer from the message that did not fit. So the output, the
// console text and the counts are those of the conversion on one thread, byte for
// byte, and only the time differs.
//
// What a message boundary carries to the next message is small: whether the last line
// written was blank and ended in a line end, the marks for the next message (recovered,
// fragment, split), and, in the sequential conversion, the separator line read and the
// reader's state behind it. Everything else the conversion sets anew for each message.
#include "convert/pieces.h"

#include <atomic>
#include <cstring>

#include "base/diagnostics.h"
#include "base/progress.h"
#include "convert/hooks.h"
#include "convert/reader_state.h"

namespace {

constexpr int maxCrew = 14;
// A report-only run keeps many pieces ahead (its slots hold no output), so that a
// piece that takes long holds up few converters.
constexpr int slotCount = 32;
// The slots' output buffers share one store: a slot of the ring in use has
// outputStoreBytes / ring of it.
constexpr size_t outputStoreBytes = 1536 * 1024;
// Each worker reads its mailbox through windows of its own, and keeps the last ones, so
// that the step back to the start of a message (behind the look-ahead) that crossed
// into the next window needs no new read: with one window a worker read the mailbox
// about twice over.
constexpr size_t crewWindowBytes = 32 * 1024;
constexpr int crewWindowCount = 2;
constexpr size_t crewStackBytes = 512 * 1024;
constexpr int maxPieceEntries = 512;
// The sequential conversion: how far in front of its piece a worker looks for the
// message whose end gives it the state at the piece's first boundary.
constexpr int64_t leadBytes = 3 * 1024;

// The conversion's state at a message boundary.
struct Boundary {
    int kind = EndOfFile;  // Separator: a message begins here; EndOfFile: the mailbox ended
    int64_t at = 0;        // sequential: the offset of the separator line; by index: the next entry's number
    int64_t inputAt = 0;   // sequential: where the stream stands behind the separator line
    ConversionState state;
    ReaderState reader;
    WriterTail tail;
    size_t separatorSize = 0;  // sequential: the separator line, with its terminator
    char separator[lineCapacity];
};

void takeBoundary(Boundary& b, int kind, int64_t at, InStream& in, bool sequential) {
    b.kind = kind;
    b.at = at;
    b.inputAt = platform::tell(in);
    b.state = conversionState;
    b.reader = readerState;
    b.tail = writerTail();
    b.separatorSize = 0;
    if (sequential && kind == Separator) {
        b.separatorSize = std::strlen(lineBuffer) + 1;
        std::memcpy(b.separator, lineBuffer, b.separatorSize);
    }
}

void copyBoundary(Boundary& to, const Boundary& from) {
    to.kind = from.kind;
    to.at = from.at;
    to.inputAt = from.inputAt;
    to.state = from.state;
    to.reader = from.reader;
    to.tail = from.tail;
    to.separatorSize = from.separatorSize;
    std::memcpy(to.separator, from.separator, from.separatorSize);
}

// Puts the conversion into the state of the boundary (the stream is left alone).
void adoptBoundary(const Boundary& b) {
    conversionState = b.state;
    readerState = b.reader;
    setWriterTail(b.tail);
    if (b.separatorSize > 0) std::memcpy(lineBuffer, b.separator, b.separatorSize);
}

// Whether the conversion goes on from both boundaries alike: all that a boundary
// carries to the next message is the same.
bool sameBoundary(const Boundary& a, const Boundary& b, bool sequential) {
    if (a.kind != b.kind || a.at != b.at) return false;
    const ConversionState& x = a.state;
    const ConversionState& y = b.state;
    // Of the class of the line written last, the next message reads only whether it was
    // a blank line (before its separator line; the other tests of it follow a header
    // line of its own).
    if ((x.previousKind == BlankLine) != (y.previousKind == BlankLine) || x.lastWrittenEndsLine != y.lastWrittenEndsLine ||
        x.markRecovered != y.markRecovered || x.markFragment != y.markFragment ||
        x.fragmentTextIsBody != y.fragmentTextIsBody || a.reader.lineEnds != b.reader.lineEnds)
        return false;
    if (!sequential) return true;
    const ReaderState& r = a.reader;
    const ReaderState& s = b.reader;
    return x.splitPending == y.splitPending && x.currentKind == y.currentKind && x.lineOffset == y.lineOffset &&
           x.linePiece == y.linePiece && x.messageEnd == y.messageEnd && r.continues == s.continues &&
           r.nextReadContinues == s.nextReadContinues && r.endedAsPiece == s.endedAsPiece &&
           r.droppedZero == s.droppedZero && r.zerosInFront == s.zerosInFront && r.loneLf == s.loneLf &&
           r.length == s.length && a.inputAt == b.inputAt && a.separatorSize == b.separatorSize &&
           std::memcmp(a.separator, b.separator, a.separatorSize) == 0;
}

void addStats(MailboxStats& to, const MailboxStats& s) {
    to.messages += s.messages;
    to.modifiedMessages += s.modifiedMessages;
    to.recoveredMessages += s.recoveredMessages;
    to.fragments += s.fragments;
    to.changes += s.changes;
}

// ---- the pieces

enum SlotState { SlotFree, SlotPosted, SlotTaken, SlotDone };

// A piece's output comes in segments: a message whose output outgrew the buffer is
// left out between two of them, and the main thread converts it in their place.
constexpr int maxSegments = 4;
struct Segment {
    size_t begin = 0, length = 0;  // the segment's bytes in the slot's output
    MailboxStats stats;
};

struct Slot {
    std::atomic<int> state{SlotFree};  // what it holds is the poster's or the taker's by it
    // How far the worker's output is settled while it converts (a piece done is settled
    // whole): 2k + 1, segment k is and a message was left out behind it; 2k, segment k
    // (k >= 1) has begun, behind that message (resumes[k] is set). So the main thread
    // takes a segment, and converts the message left out behind it, while the worker
    // goes on behind that message.
    std::atomic<int> progress{0};
    // The piece's number in its mailbox. The workers' search for the lowest may read it
    // while the main thread posts the slot anew: atomic, so that the read is defined
    // (what a worker then takes is settled by the state alone).
    std::atomic<int64_t> piece{0};
    // Sequential: the piece holds the messages whose separator lines begin in [from, to).
    int64_t from = 0, to = 0;
    // By index: entries[lead] is entry number firstEntry + lead; entries[0] is the one in
    // front of the piece when lead is 1.
    int64_t firstEntry = 0;
    int lead = 0;
    int entryCount = 0;
    TocEntry entries[maxPieceEntries + 1];
    // What the worker made of it.
    bool startKnown = false;  // false: of no use (spoiled before its first message)
    int segmentCount = 0;
    Segment segments[maxSegments];
    Boundary start;                   // in front of segment 0
    Boundary ends[maxSegments];       // behind segment k (a piece cut short ends early)
    Boundary resumes[maxSegments];    // k >= 1: in front of segment k, behind the message left out
};
Slot slots[slotCount];
unsigned char outputStore[outputStoreBytes];

// How many of the crew take pieces: with output to write, the thread that writes it
// out sets the pace, and more converters than a few only take processors from it (on
// the bench's virtual machine: with 8, the mailbox of larger messages took longer; with
// 4, one of many small ones took a third longer than with 6).
std::atomic<int> activeCrew{maxCrew};
constexpr int writingCrew = 6;
// The slots in use: with output by the index, 16 (their buffers share the output
// store, and a buffer the output touched stays in memory; fewer and larger ones held up
// the pieces behind a long message that the main thread converts); else all. (In the
// sequential conversion a long message takes the slots of all the pieces it spans, and
// with 16 of them the pieces behind it were not under way while the main thread
// converted it.)
int ring = slotCount;
size_t slotOutputCapacity() { return outputStoreBytes / (size_t)ring; }
unsigned char* slotOutput(int k) { return outputStore + (size_t)k * slotOutputCapacity(); }

// What the workers need of the mailbox; set while no piece is posted.
struct Job {
    uint64_t mailbox = 0;  // the mailbox's number in the run
    bool sequential = false;
    bool reportOnly = false;
    platform::FileIdentity identity;
    ConversionState state;  // the state a piece's conversion starts from
    ReaderState reader;
    char dateHead[6] = {};
    std::atomic<bool> cancel{false};
};
Job job;

struct CrewMember {
    platform::InStream in;
    uint64_t mailbox = 0;
    bool open = false;
    bool foreign = false;  // the file at the path is not the mailbox the main thread reads
};
CrewMember crew[maxCrew];
unsigned char crewWindows[maxCrew][crewWindowCount][crewWindowBytes];
int crewSize = 0;
bool crewTried = false;

// The sequential conversion: looks from `from` on for the first line that reads as a
// separator line and begins before `limit` (a candidate is a "From " at a line's start);
// Separator with the line read into lineBuffer, EndOfFile when there is none, ReadError.
int findSeparatorLine(InStream& in, int64_t from, int64_t limit) {
    int before = '\n';
    if (from > 0) {
        if (platform::seek(in, from - 1) != 0) return ReadError;
        before = platform::readByte(in);
        if (before < 0) return platform::hasError(in) ? ReadError : EndOfFile;
    }
    int64_t q = from;
    for (;;) {
        if (q >= limit) return EndOfFile;
        if (platform::seek(in, q) != 0) return ReadError;
        const size_t n = platform::available(in);
        if (n == 0) return platform::hasError(in) ? ReadError : EndOfFile;
        const unsigned char* b = in.buffer + in.pos;
        int64_t candidate = -1;
        for (size_t i = 0; i < n;) {
            const void* f = std::memchr(b + i, 'F', n - i);
            if (!f) break;
            const size_t j = (size_t)(static_cast<const unsigned char*>(f) - b);
            const int previous = j == 0 ? before : b[j - 1];
            if (previous == '\n' || previous == '\r') {
                candidate = q + (int64_t)j;
                break;
            }
            i = j + 1;
        }
        if (candidate < 0) {
            before = b[n - 1];
            q += (int64_t)n;
            continue;
        }
        if (candidate >= limit) return EndOfFile;
        if (seekInput(in, candidate) != 0) return ReadError;
        const int kind = readMessageLine(lineBuffer, lineLimit, in);
        if (kind == Separator) return Separator;
        if (kind == ReadError) return ReadError;
        before = 'F';
        q = candidate + 1;
    }
}

// The worker's first segment begins at the boundary the conversion stands at.
void beginSegments(Slot& s, OutStream* out, int kind, int64_t at, InStream& in) {
    if (out) out->len = 0;
    mailboxStats = MailboxStats();
    takeBoundary(s.start, kind, at, in, job.sequential);
    s.startKnown = true;
    s.segmentCount = 1;
    s.segments[0] = Segment();
    copyBoundary(s.ends[0], s.start);
}

// The boundary the conversion stands at ends segment k (so far).
void endSegment(Slot& s, OutStream* out, int k, int kind, int64_t at, InStream& in) {
    takeBoundary(s.ends[k], kind, at, in, job.sequential);
    s.segments[k].length = (out ? out->len : 0) - s.segments[k].begin;
    s.segments[k].stats = mailboxStats;
}

// After a message whose output did not fit, converted again without output from the
// boundary behind segment k: the next segment begins behind it. False when there is
// no room for one more, or the message was not the output's fault.
bool canLeaveOut(const Slot& s, OutStream* out, int k) {
    return out && out->error && k + 1 < maxSegments && s.startKnown;
}
void tellMain();
void settle(Slot& s, int progress) {
    s.progress.store(progress);
    tellMain();
}
void resumeAfterLeftOut(Slot& s, OutStream* out, int k) {
    settle(s, 2 * k + 1);
    pieceSpoiled = false;
    out->error = false;
    out->len = s.segments[k].begin + s.segments[k].length;
    adoptBoundary(s.ends[k]);
}
void beginNextSegment(Slot& s, OutStream* out, int k, int kind, int64_t at, InStream& in) {
    s.segmentCount = k + 1;
    s.segments[k] = Segment();
    s.segments[k].begin = out->len;
    mailboxStats = MailboxStats();
    takeBoundary(s.resumes[k], kind, at, in, job.sequential);
    copyBoundary(s.ends[k], s.resumes[k]);
    settle(s, 2 * k);
}

// No message in front of the piece was found: whether the line in front of its first
// separator line is a blank one, as the end of the message before it most often is, by
// the bytes there. (A guess: the boundary's check settles it.) The stream is put back.
bool guessBlankLineInFront(InStream& in, int64_t at) {
    if (at < 2) return true;
    const int64_t back = platform::tell(in);
    unsigned char b[4] = {0, 0, 0, 0};
    const int64_t from = at >= 4 ? at - 4 : 0;
    if (platform::seek(in, from) != 0) return true;
    const size_t n = platform::readBlock(in, b, (size_t)(at - from));
    if (platform::seek(in, back) != 0) return true;
    if (n != (size_t)(at - from)) return true;
    const unsigned char* e = b + n;
    if (readerState.lineEnds == LfEnds) return e[-1] == '\n' && e[-2] == '\n';
    if (readerState.lineEnds == CrEnds) return e[-1] == '\r' && e[-2] == '\r';
    return n == 4 && std::memcmp(b, "\r\n\r\n", 4) == 0;
}

void convertTocPiece(InStream& in, OutStream* out, Slot& s) {
    int i = 0;
    if (s.lead) {
        // Only its state is wanted: it is converted as a report-only run would.
        if (convertTocEntry(in, nullptr, s.entries[0]) != 0 || pieceSpoiled) return;
        i = 1;
    }
    beginSegments(s, out, Separator, s.firstEntry + i, in);
    int k = 0;
    for (; i < s.entryCount; ++i) {
        if (job.cancel.load(std::memory_order_relaxed)) return;
        if (convertTocEntry(in, out, s.entries[i]) != 0 || pieceSpoiled) {
            // The piece ends in front of this entry, or goes on behind it when only its
            // output did not fit.
            if (i + 1 == s.entryCount || !canLeaveOut(s, out, k)) return;
            resumeAfterLeftOut(s, out, k);
            if (convertTocEntry(in, nullptr, s.entries[i]) != 0 || pieceSpoiled) return;
            beginNextSegment(s, out, ++k, Separator, s.firstEntry + i + 1, in);
            continue;
        }
        endSegment(s, out, k, Separator, s.firstEntry + i + 1, in);
    }
}

void convertSequentialPiece(InStream& in, OutStream* out, Slot& s) {
    ConversionState& cs = conversionState;
    int kind = findSeparatorLine(in, s.from > leadBytes ? s.from - leadBytes : 0, s.to);
    if (kind == ReadError || pieceSpoiled) return;
    cs.currentKind = (short)kind;
    if (kind == Separator && cs.lineOffset >= s.from && !guessBlankLineInFront(in, cs.lineOffset))
        cs.previousKind = Text;
    bool real = false;
    int k = 0;
    for (;;) {
        if (kind == Separator) {
            if (!real && cs.lineOffset >= s.from) {
                real = true;
                beginSegments(s, out, Separator, cs.lineOffset, in);
            }
            if (real) {
                endSegment(s, out, k, Separator, cs.lineOffset, in);
                if (cs.lineOffset >= s.to) return;
            }
        } else if (kind == EndOfFile) {
            if (!real) beginSegments(s, out, EndOfFile, 0, in);
            endSegment(s, out, k, EndOfFile, 0, in);
            return;
        } else {
            return;
        }
        if (job.cancel.load(std::memory_order_relaxed)) return;
        if (cs.splitPending) {
            cs.markRecovered = 1;
            cs.splitPending = 0;
        }
        // The messages in front of the piece only for their state, as a report-only run.
        kind = recoverNextMessage(in, real ? out : nullptr);
        if (!pieceSpoiled) continue;
        // The piece ends in front of this message (the boundary taken last), or goes on
        // behind it when only its output did not fit.
        // (A message that ran on past the piece's end is its last: it ends there.)
        if (!real || platform::tell(in) >= s.to || !canLeaveOut(s, out, k)) return;
        resumeAfterLeftOut(s, out, k);
        if (platform::seek(in, s.ends[k].inputAt) != 0) return;
        if (cs.splitPending) {
            cs.markRecovered = 1;
            cs.splitPending = 0;
        }
        kind = recoverNextMessage(in, nullptr);
        if (pieceSpoiled || (kind != Separator && kind != EndOfFile)) return;
        beginNextSegment(s, out, ++k, kind, kind == Separator ? cs.lineOffset : 0, in);
    }
}

void convertPiece(int member, Slot& s, unsigned char* output) {
    s.startKnown = false;
    s.segmentCount = 0;
    if (job.cancel.load(std::memory_order_relaxed)) return;
    CrewMember& c = crew[member];
    if (!c.open || c.mailbox != job.mailbox) {
        if (c.open) (void)platform::closeInput(c.in);
        c.open = false;
        c.foreign = false;
        c.mailbox = job.mailbox;
        if (platform::openInput(c.in, inputPath, crewWindows[member][0], crewWindowBytes) != 0) {
            c.foreign = true;
        } else {
            c.open = true;
            unsigned char* kept[crewWindowCount - 1 > 0 ? crewWindowCount - 1 : 1];
            for (int w = 1; w < crewWindowCount; ++w) kept[w - 1] = crewWindows[member][w];
            if (crewWindowCount > 1) platform::keepWindows(c.in, kept, crewWindowCount - 1);
            c.foreign = !platform::sameFile(platform::identityOfStream(c.in), job.identity);
        }
    }
    if (c.foreign) return;

    pieceSpoiled = false;
    conversionState = job.state;
    readerState = job.reader;
    headerRecord.start = headerRecord.end = -1;
    headerRecord.open = false;
    headerRecord.count = 0;
    mailboxStats = MailboxStats();
    setWriterTail(WriterTail());
    std::memcpy(dateLine, job.dateHead, sizeof job.dateHead);
    platform::OutStream o;
    o.buffer = output;
    o.capacity = slotOutputCapacity();
    OutStream* out = job.reportOnly ? nullptr : &o;
    if (job.sequential) convertSequentialPiece(c.in, out, s);
    else convertTocPiece(c.in, out, s);
}

// The threads meet at the slots' states: a thread that finds nothing to do waits awake
// for a moment, then sleeps on the crew's lock, counted, so that the side that changes
// a state wakes it only when it sleeps. (Waking a thread that sleeps costs far more than
// the conversion of a piece's few messages.)
std::atomic<int> crewSleeping{0};
std::atomic<bool> mainSleeping{false};
constexpr int awakeWaits = 4000;


// The posted piece of the lowest number, taken (-1: none).
int takePostedSlot(int member) {
    if (member >= activeCrew.load()) return -1;
    for (;;) {
        int best = -1;
        for (int k = 0; k < slotCount; ++k) {
            if (slots[k].state.load() == SlotPosted &&
                (best < 0 || slots[k].piece.load(std::memory_order_relaxed) <
                                 slots[best].piece.load(std::memory_order_relaxed)))
                best = k;
        }
        if (best < 0) return -1;
        int posted = SlotPosted;
        if (slots[best].state.compare_exchange_strong(posted, SlotTaken)) return best;
    }
}

void crewWork(void* argument) {
    const int member = (int)(intptr_t)argument;
    convertingAhead = true;
    for (;;) {
        int k = takePostedSlot(member);
        for (int wait = 0; k < 0 && wait < awakeWaits && member < activeCrew.load(); ++wait) {
            platform::crewPause();
            k = takePostedSlot(member);
        }
        if (k < 0 && member >= activeCrew.load()) {
            // Not wanted for this mailbox: it rests until another begins.
            platform::lockCrew();
            while (member >= activeCrew.load()) platform::waitCrew(platform::CrewResting);
            platform::unlockCrew();
            continue;
        }
        if (k < 0) {
            platform::lockCrew();
            crewSleeping.fetch_add(1);
            while ((k = takePostedSlot(member)) < 0 && member < activeCrew.load())
                platform::waitCrew(platform::CrewWorkPosted);
            crewSleeping.fetch_sub(1);
            platform::unlockCrew();
            if (k < 0) continue;
        }
        convertPiece(member, slots[k], slotOutput(k));
        slots[k].state.store(SlotDone);
        tellMain();
    }
}

void tellMain() {
    if (mainSleeping.load()) {
        platform::lockCrew();
        platform::wakeCrew(platform::CrewWorkDone, true);
        platform::unlockCrew();
    }
}

int wantedCrew() {
    const int wanted = pieceSettings.threads < 0 ? platform::crewThreadsAvailable() : pieceSettings.threads;
    return wanted < maxCrew ? wanted : maxCrew;
}

bool haveCrew() {
    if (!crewTried) {
        crewTried = true;
        const int wanted = wantedCrew();
        while (crewSize < wanted && platform::startCrewThread(crewWork, (void*)(intptr_t)crewSize, crewStackBytes))
            crewSize++;
    }
    return crewSize > 0;
}

void beginJob(InStream& in, OutStream* out, bool sequential, const ConversionState& state,
              const ReaderState& reader) {
    job.mailbox++;
    job.sequential = sequential;
    job.reportOnly = out == nullptr;
    job.identity = platform::identityOfStream(in);
    job.state = state;
    job.reader = reader;
    std::memcpy(job.dateHead, dateLine, sizeof job.dateHead);
    job.cancel.store(false);
    const int active = out ? writingCrew : maxCrew;
    ring = out && !sequential ? 16 : slotCount;
    platform::lockCrew();
    activeCrew.store(active);
    platform::wakeCrew(platform::CrewResting, true);
    platform::wakeCrew(platform::CrewWorkPosted, true);
    platform::unlockCrew();
}

// Waits until the slot is done or its progress has reached `progress`; whether it has.
bool awaitProgress(Slot& s, int progress) {
    auto reached = [&] { return s.state.load() == SlotDone || s.progress.load() >= progress; };
    for (int wait = 0; wait < awakeWaits && !reached(); ++wait) platform::crewPause();
    if (!reached()) {
        platform::lockCrew();
        mainSleeping.store(true);
        while (!reached()) platform::waitCrew(platform::CrewWorkDone);
        mainSleeping.store(false);
        platform::unlockCrew();
    }
    return s.progress.load() >= progress;
}
void awaitDone(Slot& s) { (void)awaitProgress(s, 1 << 30); }

// Takes back every piece still posted and waits for those being converted.
void endJob() {
    job.cancel.store(true);
    for (Slot& s : slots) {
        int posted = SlotPosted;
        if (!s.state.compare_exchange_strong(posted, SlotFree) && s.state.load() == SlotTaken) awaitDone(s);
        s.state.store(SlotFree);
    }
}

void post(Slot& s) {
    s.progress.store(0);
    s.state.store(SlotPosted);
    if (crewSleeping.load() > 0) {
        platform::lockCrew();
        platform::wakeCrew(platform::CrewWorkPosted);
        platform::unlockCrew();
    }
}

void release(Slot& s) { s.state.store(SlotFree); }

// Takes segment k of a worker's piece: its output to the file, its counts to the
// mailbox's, the spinner's ticks for its messages, and the state at its end. 0, or -1
// after a reported failure to write.
int takeSegment(const Slot& s, int k, const unsigned char* output, OutStream* out) {
    const Segment& g = s.segments[k];
    if (out && g.length > 0 &&
        platform::writeBytes(*out, reinterpret_cast<const char*>(output + g.begin), g.length) != 0)
        return reportError("writing output file ", outputPath);
    const uint32_t first = mailboxStats.messages;
    addStats(mailboxStats, g.stats);
    for (uint32_t m = first + 1; m <= mailboxStats.messages && m > first; ++m) spinnerTick(m);
    adoptBoundary(s.ends[k]);
    return 0;
}

// The sequential conversion on this thread, from the boundary `committed` (the
// conversion's state) up to the first message at or behind `bound`; the boundary it
// ends at goes to `committed`. The kind that ended it: Separator, EndOfFile, or
// -1 after a reported failure.
int convertSequentialOnHand(InStream& in, OutStream* out, Boundary& committed, int64_t bound) {
    if (platform::seek(in, committed.inputAt) != 0) {
        reportError("seeking input file ", inputPath);
        return ReadError;
    }
    const int kind = convertSequentialUpTo(in, out, Separator, bound);
    if (kind == Separator) takeBoundary(committed, Separator, conversionState.lineOffset, in, true);
    else if (kind == EndOfFile) takeBoundary(committed, EndOfFile, 0, in, true);
    return kind;
}

// The stretch a piece covers: a report-only run has no output to hold, so its pieces
// are larger.
int64_t piecesOf(OutStream* out) {
    const int64_t bytes = pieceSettings.pieceBytes > 0 ? pieceSettings.pieceBytes : 1;
    return out ? bytes : 4 * bytes;
}

}  // namespace

bool convertsInPieces(InStream& in) {
#if defined(BOXMENDER_ONE_THREAD)
    return false;  // (the rest stays compiled, and its helpers used)
#endif
    if (convertingAhead || (messageHooks && !messageHooks->runsAhead) || pieceSettings.threads == 0) return false;
    const int64_t size = platform::sizeOfStream(in);
    if (size < 0 || size < pieceSettings.minimumBytes) return false;
    return haveCrew();
}

int convertWithTocInPieces(InStream& in, OutStream* out, InStream& toc) {
    beginTocMailbox();
    unsigned char raw[tocEntrySize];
    if (platform::readBlock(toc, raw, tocHeaderSize) < tocHeaderSize) return reportError("reading toc file ", tocPath);
    beginJob(in, out, false, conversionState, readerState);

    Boundary committed;
    takeBoundary(committed, Separator, 0, in, false);
    int64_t entriesRead = 0;
    bool tocEnded = false, tocFailed = false;
    TocEntry previous;
    bool hasPrevious = false;
    int64_t posted = 0, taken = 0;
    const int64_t pieceBytes = piecesOf(out);

    for (;;) {
        // Post pieces while there are slots for them.
        while (!tocEnded && slots[posted % ring].state.load() == SlotFree) {
            Slot& s = slots[posted % ring];
            s.lead = hasPrevious ? 1 : 0;
            if (hasPrevious) s.entries[0] = previous;
            s.firstEntry = entriesRead - s.lead;
            int n = s.lead;
            int64_t bytes = 0;
            while (n < maxPieceEntries + s.lead && bytes < pieceBytes) {
                if (platform::readBlock(toc, raw, tocEntrySize) < tocEntrySize) {
                    tocEnded = true;
                    tocFailed = platform::hasError(toc);
                    break;
                }
                const TocEntry e = tocEntryOf(raw);
                addTocStretch(e);
                s.entries[n++] = e;
                entriesRead++;
                const int64_t length = e.end - e.offset;
                bytes += 64 + (length > 0 ? (length < pieceBytes ? length : pieceBytes) : 0);
                previous = e;
                hasPrevious = true;
                // An entry whose output may not fit a slot ends its piece: the main
                // thread converts it, and the next piece learns the state behind it.
                if (out && length >= (int64_t)(slotOutputCapacity() / 2)) break;
            }
            if (n == s.lead) break;
            s.entryCount = n;
            s.piece = posted++;
            post(s);
        }
        if (taken == posted) break;

        Slot& s = slots[taken % ring];
        const int64_t last = s.firstEntry + s.entryCount;  // behind the piece's last entry
        const unsigned char* output = slotOutput((int)(taken % ring));
        (void)awaitProgress(s, 1);
        if (s.startKnown && sameBoundary(committed, s.start, false)) {
            pieceCounts.taken++;
            for (int k = 0;; ++k) {
                // Segment k is settled; whether an entry was left out behind it.
                const bool leftOut = awaitProgress(s, 2 * k + 1);
                if (takeSegment(s, k, output, out) != 0) {
                    endJob();
                    return -1;
                }
                copyBoundary(committed, s.ends[k]);
                if (!leftOut) break;
                // The entry left out behind it, on this thread, while the worker goes on.
                if (convertTocEntry(in, out, s.entries[committed.at - s.firstEntry]) != 0) {
                    endJob();
                    return -1;
                }
                takeBoundary(committed, Separator, committed.at + 1, in, false);
                if (!awaitProgress(s, 2 * k + 2) || !sameBoundary(committed, s.resumes[k + 1], false)) break;
            }
        }
        awaitDone(s);
        if (committed.at < last) {
            // The rest of the piece, on this thread.
            pieceCounts.redone++;
            for (int64_t e = committed.at; e < last; ++e) {
                if (convertTocEntry(in, out, s.entries[e - s.firstEntry]) != 0) {
                    endJob();
                    return -1;
                }
            }
            takeBoundary(committed, Separator, last, in, false);
        }
        release(s);
        taken++;
    }
    endJob();
    if (tocFailed) return reportError("reading toc file ", tocPath);
    return finishTocMailbox(in, out);
}

int convertSequentialInPieces(InStream& in, OutStream* out, int lineEnds) {
    ConversionState& cs = conversionState;
    int kind = beginSequentialMailbox(in, out, lineEnds);
    if (kind != Separator) return finishSequentialMailbox(in, out, kind);

    // A piece's conversion starts as the mailbox's does.
    ConversionState start = cs;
    start.lastWrittenEndsLine = 1;
    start.previousKind = BlankLine;
    start.markFragment = start.markRecovered = start.splitPending = start.fragmentTextIsBody = 0;
    start.messageEnd = noMessageEnd;
    ReaderState reader;
    reader.lineEnds = readerState.lineEnds;
    beginJob(in, out, true, start, reader);

    const int64_t size = platform::sizeOfStream(in);
    const int64_t pieceBytes = piecesOf(out);
    Boundary committed;
    takeBoundary(committed, Separator, cs.lineOffset, in, true);
    int64_t posted = 0, taken = 0;
    bool allPosted = false;

    for (;;) {
        while (!allPosted && slots[posted % ring].state.load() == SlotFree) {
            Slot& s = slots[posted % ring];
            s.from = posted * pieceBytes;
            s.to = s.from + pieceBytes;
            // The last piece runs to the end, wherever the file ends by then.
            if (s.to >= size) {
                s.to = noMessageEnd;
                allPosted = true;
            }
            s.piece = posted++;
            post(s);
        }
        if (taken == posted || committed.kind != Separator) break;

        Slot& s = slots[taken % ring];
        const unsigned char* output = slotOutput((int)(taken % ring));
        if (committed.at >= s.to) {
            pieceCounts.passed++;
        } else {
            (void)awaitProgress(s, 1);
            if (s.startKnown && sameBoundary(committed, s.start, true)) {
                pieceCounts.taken++;
                for (int k = 0; committed.kind == Separator; ++k) {
                    // Segment k is settled; whether a message was left out behind it.
                    const bool leftOut = awaitProgress(s, 2 * k + 1);
                    if (takeSegment(s, k, output, out) != 0) {
                        endJob();
                        return -1;
                    }
                    copyBoundary(committed, s.ends[k]);
                    if (!leftOut || committed.kind != Separator) break;
                    // The message left out behind it, on this thread, while the worker
                    // goes on.
                    kind = convertSequentialOnHand(in, out, committed, committed.at + 1);
                    if (kind != Separator && kind != EndOfFile) {
                        endJob();
                        return finishSequentialMailbox(in, out, kind);
                    }
                    if (!awaitProgress(s, 2 * k + 2) || !sameBoundary(committed, s.resumes[k + 1], true)) break;
                }
            }
            if (committed.kind == Separator && committed.at < s.to) {
                // The rest of the piece, on this thread, from the boundary the conversion
                // stands at.
                pieceCounts.redone++;
                kind = convertSequentialOnHand(in, out, committed, s.to);
                if (kind != Separator && kind != EndOfFile) {
                    endJob();
                    return finishSequentialMailbox(in, out, kind);
                }
            }
        }
        awaitDone(s);
        release(s);
        taken++;
    }
    endJob();
    if (committed.kind == Separator) {
        // The file grew behind the last piece: the rest on this thread.
        kind = convertSequentialOnHand(in, out, committed, noMessageEnd);
        return finishSequentialMailbox(in, out, kind);
    }
    return finishSequentialMailbox(in, out, EndOfFile);
}

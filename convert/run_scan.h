// The search for the end of a run of plain lines, 64 bytes at a time. convert/runs.cpp
// includes this file inside a namespace, once for each instruction set it builds the
// search for, after defining in that namespace
//     template <RunReader reader, bool lfEnds> QuickMasks quickMasks(const unsigned char* p);
//     template <RunReader reader, bool lfEnds> BlockMasks blockMasks(const unsigned char* p);
// which give the masks of the 64 bytes at p. No include guard: that is the point.

// The index in the window's buffer at which the run of plain lines that begins at its
// read position ends; see scalarRunEnd for the rules.
//
// Most blocks are passed on a quick look (quickMasks), which marks each zero byte, each
// '<' in a body and each LF whose line, or the line after it, might end the run. A
// block with such a mark, the run's first block, and the block in which the message
// ends (for the writer and the multipart look-ahead) are looked at closely
// (blockMasks): each byte that may end the run is marked (a zero byte, a '<', the
// first byte of a line that might not begin a run, a LF without its CR and, for the
// writer, a LF two bytes behind a digit, blank, tab or CR, where the line may end like
// a separator, and the start of a line at or behind the message's end), and the
// marked bytes are looked at in their
// order, by the same rules as the byte search. With LF line ends (lfEnds) every CR is
// marked instead of a LF without its CR, and the writer marks a LF one byte behind a
// digit, blank or tab.
template <RunReader reader, bool lfEnds>
static size_t plainRunEnd(const RunWindow& w, size_t limit, int64_t end) {
    const unsigned char* buf = w.buffer;
    size_t lineStart = w.pos;
    if (!mayBeginRun<reader, lfEnds>(w, lineStart, end)) return lineStart;
    const int64_t endIndex = end - w.bufferOffset;  // the writer's message ends here
    size_t i = lineStart;
    bool lineAtBlock = false;  // a line begins at i that has not been looked at yet
    // The quick look reads two bytes in front of the block and one behind it (two for
    // the writer that watches for lines naming files).
    constexpr size_t quickRoom = reader == WatchingWriter ? 66 : 65;
    for (; w.len - i >= quickRoom; i += 64) {
        if (i > w.pos && !lineAtBlock && (!endsWhereWriterCuts(reader) || endIndex > (int64_t)(i + 64))) {
            const QuickMasks q = quickMasks<reader, lfEnds>(buf + i);
            if (q.marks == 0) {
                // Only the block's first line end can close a line longer than the limit.
                const size_t firstEnd = q.lf ? lowestBit(q.lf) : 63;
                if (i + firstEnd + 1 - lineStart > limit) return lineStart;
                if (q.lf) lineStart = i + highestBit(q.lf) + 1;
                continue;  // the line behind the block's last LF has been looked at
            }
        }
        const BlockMasks m = blockMasks<reader, lfEnds>(buf + i);
        // What the bytes in front of the block, from the run's start on, leave to it.
        const uint64_t lfCarry = lineAtBlock ? 1 : 0;
        const uint64_t crCarry = i > w.pos && buf[i - 1] == '\r' ? 1 : 0;
        const uint64_t starts = m.lf << 1 | lfCarry;
        uint64_t marks = m.rare | (starts & m.first);
        if (!lfEnds) marks |= m.lf & ~(m.cr << 1 | crCarry);
        if (endsWhereWriterCuts(reader)) {
            if (lfEnds) {
                const uint64_t lateCarry = i > w.pos && mayStandBeforeSeparatorEnd(buf[i - 1]) ? 1 : 0;
                marks |= m.lf & (m.late << 1 | lateCarry);
            } else {
                const uint64_t lateCarry = (i >= w.pos + 2 && mayStandBeforeSeparatorEnd(buf[i - 2]) ? 1 : 0) |
                                           (i > w.pos && mayStandBeforeSeparatorEnd(buf[i - 1]) ? 2 : 0);
                marks |= m.lf & (m.late << 2 | lateCarry);
            }
        }
        if (endsWhereWriterCuts(reader) && endIndex < (int64_t)(i + 64)) {
            const int64_t from = endIndex - (int64_t)i;
            marks |= from <= 0 ? starts : starts & ~((uint64_t(1) << from) - 1);
        }
        const size_t firstEnd = m.lf ? lowestBit(m.lf) : 63;
        if (i + firstEnd + 1 - lineStart > limit) return lineStart;
        if (marks != 0) {
            const size_t stop = markedRunEnd<reader, lfEnds>(w, i, m.lf, m.rare, starts, marks, lineStart, limit, end);
            if (stop != notEnded) return stop;
        }
        if (m.lf) lineStart = i + highestBit(m.lf) + 1;
        lineAtBlock = (m.lf >> 63) != 0;
    }
    // The line that begins behind the last block may not have been looked at yet.
    if (lineAtBlock && !mayBeginRun<reader, lfEnds>(w, lineStart, end)) return lineStart;
    return scalarRunEnd<reader, lfEnds>(w, i, lineStart, limit, end);
}

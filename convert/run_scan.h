// The search for the end of a run of plain lines, 64 bytes at a time. convert/runs.cpp
// includes this file inside a namespace, once for each instruction set it builds the
// search for, after defining in that namespace
//     template <RunReader reader> BlockMasks blockMasks(const unsigned char* p);
// which gives the masks of the 64 bytes at p. No include guard: that is the point.

// The index in the window's buffer at which the run of plain lines that begins at its
// read position ends; see scalarRunEnd for the rules. Each byte that may end the run is
// marked: a zero byte, a '<', the first byte of a line that might not begin a run, a LF
// without its CR, and, for the writer, a LF two bytes behind a digit, blank, tab or CR
// (its line may end like a separator) and the start of a line at or behind the
// message's end. A block without marks is passed whole; marked bytes are looked at in
// their order, by the same rules as the byte search.
template <RunReader reader>
static size_t plainRunEnd(const RunWindow& w, size_t limit, int64_t end) {
    const unsigned char* buf = w.buffer;
    size_t lineStart = w.pos;
    if (!mayBeginRun<reader>(w, lineStart, end)) return lineStart;
    const int64_t endIndex = end - w.bufferOffset;  // the writer's message ends here
    // What the block before leaves to this one: a line that begins at its first byte,
    // a CR in its last byte, and the marks of `late` of its last two bytes. The line at
    // the read position has been looked at already.
    uint64_t lfCarry = 0, crCarry = 0, lateCarry = 0;
    size_t i = lineStart;
    for (; w.len - i >= 64; i += 64) {
        const BlockMasks m = blockMasks<reader>(buf + i);
        const uint64_t starts = m.lf << 1 | lfCarry;
        uint64_t marks = m.rare | (starts & m.first) | (m.lf & ~(m.cr << 1 | crCarry));
        if (isWriter(reader)) {
            marks |= m.lf & (m.late << 2 | lateCarry);
            lateCarry = m.late >> 62;
            if (endIndex < (int64_t)(i + 64)) {
                const int64_t from = endIndex - (int64_t)i;
                marks |= from <= 0 ? starts : starts & ~((uint64_t(1) << from) - 1);
            }
        }
        // Only the block's first line end can close a line longer than the limit.
        const size_t firstEnd = m.lf ? lowestBit(m.lf) : 63;
        if (i + firstEnd + 1 - lineStart > limit) return lineStart;
        if (marks != 0) {
            const size_t stop = markedRunEnd<reader>(w, i, m.lf, m.rare, starts, marks, lineStart, limit, end);
            if (stop != notEnded) return stop;
        }
        if (m.lf) lineStart = i + highestBit(m.lf) + 1;
        lfCarry = m.lf >> 63;
        crCarry = m.cr >> 63;
    }
    // The line that begins behind the last block has not been looked at yet.
    if (lfCarry != 0 && !mayBeginRun<reader>(w, lineStart, end)) return lineStart;
    return scalarRunEnd<reader>(w, i, lineStart, limit, end);
}

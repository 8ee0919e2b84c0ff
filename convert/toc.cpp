// Converts a mailbox by its index file: one message per index entry, with the
// entry's status, and fragments and recovered messages where the text differs.
#include <cstdio>
#include <cstring>

#include "app/diagnostics.h"
#include "app/progress.h"
#include "convert/convert.h"
#include "convert/reader_state.h"

namespace {

constexpr size_t tocHeaderSize = 104;
constexpr size_t tocEntrySize = 218;

int32_t int32At(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
uint16_t uint16At(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

void setStatusFromEntry(const unsigned char* entry) {
    ConversionState& cs = conversionState;
    uint16_t status = uint16At(entry + 12);
    uint8_t flags = entry[15];
    uint16_t priority = uint16At(entry + 16);
    uint16_t label = uint16At(entry + 186);
    uint32_t s = 0;
    if (status != 0) s |= 0x0001;
    if (status == 2) s |= 0x0002;
    if (status == 3 || status == 4) s |= 0x1000;
    if (status == 7 || status == 10) s |= 0x0800;
    s |= ((uint32_t)priority << 13) & 0xE000;
    cs.mozillaStatus = (uint16_t)s;
    uint32_t s2 = ((uint32_t)label << 25) & 0x0E000000u;
    if (flags & 0x80) s2 |= 0x10000000u;
    cs.mozillaStatus2 = s2;
    cs.isHtml = (flags & 0x20) ? 1 : 0;
}

}  // namespace

int convertWithToc(InStream& in, OutStream* out, InStream& toc) {
    ConversionState& cs = conversionState;
    resetReader();
    cs.lastWrittenEndsLine = 1;
    cs.previousKind = BlankLine;
    cs.markRecovered = cs.markFragment = 0;
    spinnerStart();

    unsigned char entry[tocEntrySize];
    if (platform::readBlock(toc, entry, tocHeaderSize) < tocHeaderSize) {
        return reportError("reading toc file ", tocPath);
    }
    for (;;) {
        if (platform::readBlock(toc, entry, tocEntrySize) < tocEntrySize) {
            if (platform::hasError(toc)) return reportError("reading toc file ", tocPath);
            spinnerEnd();
            return 0;
        }
        const int64_t offset = int32At(entry);
        cs.messageEnd = offset + (int64_t)int32At(entry + 4);
        if (seekInput(in, offset) != 0) return reportError("seeking input file ", inputPath);

        int kind = readLine(lineBuffer, lineLimit, in);
        cs.currentKind = (short)kind;
        if (kind != Separator) {
            if (settings.vocalLevel == Normal) {
                printf("Recovered message fragment begins:             \n%s                                ",
                       lineBuffer);
            }
            cs.markFragment = 1;
            if (seekInput(in, offset) != 0) return reportError("seeking input file ", inputPath);
            snprintf(lineBuffer, sizeof lineBuffer, "From %s %s", fragmentAddress, runStamp);
        }

        const int64_t headerStart = platform::tell(in);
        if (scanHeaders(in) == ReadError) return -1;
        if (seekInput(in, headerStart) != 0) return reportError("seeking input file ", inputPath);

        setStatusFromEntry(entry);
        kind = writeMessage(in, out);
        if (kind == -1) return -1;
        spinnerTick();
        while (kind == Separator && cs.lineOffset < cs.messageEnd) {
            cs.markRecovered = 1;
            kind = recoverNextMessage(in, out);
            if (kind == -1) return -1;
            spinnerTick();
        }
    }
}

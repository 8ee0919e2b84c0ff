/*
 * Runs the converter inside the test process and gathers what it did. The mailbox bytes and the
 * optional index go into files in a temporary directory, the global path buffers are pointed at
 * them, and the conversion runs on real platform streams while standard output is diverted.
 * Options, run texts and counters are globals, so a test resets them first, then changes options,
 * then converts; a reset after that would wipe its options.
 */
#include "tests/convert_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "convert/convert.h"
#include "tests/support.h"

namespace convert_testing {

using namespace testing_support;

void resetForConversion() {
    settings = Settings();
    settings.spinner = 0;
    settings.vocalLevel = Quiet;
    outputMode = Convert;
    strcpy(zoneSuffix, "-0500\r\n");
    strcpy(runStamp, "Thu Mar 03 09:05:07 2005\r\n");
    strcpy(receivedTemplate, "Received: Boxmender [0.7]; ");
    memcpy(dateLine, "Date: ", 6);
    conversionState = ConversionState();
    mailboxStats = MailboxStats();
}

void expectStats(const Converted& c, uint32_t messages, uint32_t modified, uint32_t recovered, uint32_t fragments) {
    EXPECT_EQ(c.stats.messages, messages);
    EXPECT_EQ(c.stats.modifiedMessages, modified);
    EXPECT_EQ(c.stats.recoveredMessages, recovered);
    EXPECT_EQ(c.stats.fragments, fragments);
}

Converted convertBytes(const std::string& mailbox, const std::string* toc, bool reportOnly) {
    // Static, so the buffers are shared by successive calls; each call closes its streams before
    // it returns, and two calls must not overlap.
    static unsigned char inBuf[1 << 16], tocBuf[4096], outBuf[1 << 16];
    TempDir dir;
    std::string mbxPath = dir / "In.mbx", tocFile = dir / "In.toc", outFile = dir / "out.mbx";
    writeFile(mbxPath, mailbox);
    if (toc) writeFile(tocFile, *toc);
    snprintf(inputPath, sizeof inputPath, "%s", mbxPath.c_str());
    snprintf(tocPath, sizeof tocPath, "%s", tocFile.c_str());
    snprintf(outputPath, sizeof outputPath, "%s", outFile.c_str());
    // Zeroed here as well as in the reset, so a test may convert several times and read the counts
    // of the last run alone.
    mailboxStats = MailboxStats();

    platform::InStream in, tin;
    platform::OutStream out;
    platform::openInput(in, mbxPath.c_str(), inBuf, sizeof inBuf);
    if (toc) platform::openInput(tin, tocFile.c_str(), tocBuf, sizeof tocBuf);
    if (!reportOnly) platform::openOutput(out, outFile.c_str(), outBuf, sizeof outBuf);

    // Capture standard output around the conversion.
    fflush(stdout);
    FILE* capture = tmpfile();
    int saved = dup(1);
    dup2(fileno(capture), 1);

    Converted c;
    OutStream* o = reportOnly ? nullptr : &out;
    c.result = toc ? convertWithToc(in, o, tin) : convertSequential(in, o);

    // Text still buffered in stdout must reach the temporary file before descriptor 1 is put back,
    // or it would appear on the test's own output and be absent from console.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(capture);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, capture)) > 0) c.console.append(buf, n);
    fclose(capture);

    if (!reportOnly) {
        // The file is read back only after the flush and close, since the last bytes may still be
        // in outBuf.
        platform::flushOutput(out);
        platform::closeOutput(out);
        c.output = readFile(outFile);
    }
    platform::closeInput(in);
    if (toc) platform::closeInput(tin);
    c.stats = mailboxStats;
    return c;
}

void plainSettings() {
    settings.mozillaStatusHeaders = 0;
    settings.fromAddressMode = KeepAddress;
    settings.dateHeader = 0;
    settings.contentTypeHeader = 0;
}

void messageOnly() {
    plainSettings();
    settings.insertBlankLines = 0;
}

std::string outA(const std::string& s1, const std::string& s2, const std::string& type) {
    return "From - Mon Mar 21 14:03:22 2005\r\nX-Mozilla-Status: " + s1 + "\r\nX-Mozilla-Status2: " + s2 +
           "\r\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\nContent-type: text/" + type +
           "; charset=ISO-8859-1\r\n\r\nalpha\r\n";
}

}  // namespace convert_testing

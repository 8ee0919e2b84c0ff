// Tests of the POSIX platform layer: streams, listing, paths, clock.

#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::string numberedBytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (char)('A' + i % 23);
    return s;
}

// An input stream over a small buffer, so that every test crosses refills.
struct SmallInput {
    unsigned char buffer[7];
    platform::InStream s;
    explicit SmallInput(const std::string& path) {
        EXPECT_EQ(0, platform::openInput(s, path.c_str(), buffer, sizeof buffer));
    }
    ~SmallInput() {
        if (s.handle >= 0) platform::closeInput(s);
    }
};

std::string readAll(platform::InStream& s) {
    std::string out;
    for (int c; (c = platform::readByte(s)) >= 0;) out += (char)c;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- input streams

TEST(InStream, ReadsEveryByteAcrossRefills) {
    TempDir dir;
    std::string bytes = numberedBytes(100);
    bytes[13] = '\0';
    bytes[14] = (char)0xff;
    writeFile(dir / "m", bytes);
    SmallInput in(dir / "m");
    EXPECT_EQ(bytes, readAll(in.s));
    EXPECT_EQ(100, platform::tell(in.s));
    EXPECT_TRUE(in.s.atEnd);
    EXPECT_FALSE(platform::hasError(in.s));
    EXPECT_EQ(-1, platform::readByte(in.s));
    EXPECT_EQ(0, platform::closeInput(in.s));
}

TEST(InStream, SeekInsideWindowKeepsBufferOutsideMovesIt) {
    TempDir dir;
    std::string bytes = numberedBytes(50);
    writeFile(dir / "m", bytes);
    SmallInput in(dir / "m");
    platform::InStream& s = in.s;

    ASSERT_EQ(bytes[0], platform::readByte(s));  // window [0, 7)
    ASSERT_EQ(7u, s.len);
    // Inside the window, its end included: only pos moves.
    for (int64_t to : {int64_t(5), int64_t(0), int64_t(7)}) {
        ASSERT_EQ(0, platform::seek(s, to));
        EXPECT_EQ(0, s.bufferOffset);
        EXPECT_EQ(7u, s.len);
        EXPECT_EQ(to, platform::tell(s));
    }
    EXPECT_EQ(bytes[7], platform::readByte(s));
    EXPECT_EQ(7, s.bufferOffset);

    // Outside: nothing is read until the next byte is asked for.
    ASSERT_EQ(0, platform::seek(s, 40));
    EXPECT_EQ(40, platform::tell(s));
    EXPECT_EQ(0u, s.len);
    EXPECT_EQ(bytes.substr(40), readAll(s));

    // Backwards after the end was met: the end indicator does not stick.
    ASSERT_EQ(0, platform::seek(s, 3));
    EXPECT_FALSE(s.atEnd);
    EXPECT_EQ(bytes[3], platform::readByte(s));

    // Beyond the end: allowed, and reads give the end.
    ASSERT_EQ(0, platform::seek(s, 1000));
    EXPECT_EQ(1000, platform::tell(s));
    EXPECT_EQ(-1, platform::readByte(s));
    EXPECT_FALSE(platform::hasError(s));
    EXPECT_EQ(1000, platform::tell(s));

    errno = 0;
    EXPECT_EQ(-1, platform::seek(s, -1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(1000, platform::tell(s));
}

TEST(InStream, ReadBlockIsShortAtTheEnd) {
    TempDir dir;
    std::string bytes = numberedBytes(30);
    writeFile(dir / "m", bytes);
    SmallInput in(dir / "m");
    char block[64];
    ASSERT_EQ(3u, platform::readBlock(in.s, block, 3));
    EXPECT_EQ(bytes.substr(0, 3), std::string(block, 3));
    EXPECT_EQ(bytes[3], platform::readByte(in.s));  // block and byte reads mix
    ASSERT_EQ(20u, platform::readBlock(in.s, block, 20));  // spans three refills
    EXPECT_EQ(bytes.substr(4, 20), std::string(block, 20));
    ASSERT_EQ(6u, platform::readBlock(in.s, block, sizeof block));
    EXPECT_EQ(bytes.substr(24), std::string(block, 6));
    EXPECT_EQ(0u, platform::readBlock(in.s, block, sizeof block));
    EXPECT_FALSE(platform::hasError(in.s));
    EXPECT_EQ(30, platform::tell(in.s));
}

TEST(InStream, ReadErrorSticks) {
    // A link to /proc/self/mem opens, but a read at offset 0 fails with EIO.
    TempDir dir;
    ASSERT_EQ(0, symlink("/proc/self/mem", (dir / "In.mbx").c_str()));
    SmallInput in(dir / "In.mbx");
    platform::InStream& s = in.s;
    errno = 0;
    EXPECT_EQ(-1, platform::readByte(s));
    EXPECT_TRUE(platform::hasError(s));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(EIO, s.savedErrno);
    EXPECT_FALSE(s.atEnd);

    // A seek does not clear it, and every kind of read keeps failing with the
    // same error code.
    EXPECT_EQ(0, platform::seek(s, 0));
    errno = 0;
    EXPECT_EQ(-1, platform::readByte(s));
    EXPECT_EQ(EIO, errno);
    char block[16];
    EXPECT_EQ(0u, platform::readBlock(s, block, sizeof block));
    EXPECT_EQ(nullptr, platform::readTextLine(s, block, sizeof block));
    EXPECT_EQ(0u, platform::available(s));
    EXPECT_TRUE(platform::hasError(s));
}

TEST(InStream, KeptWindowsAndReadingAheadGiveTheFileBytes) {
    // A walk of reads and seeks, steps back among them, over a file of 300 KB, with
    // buffers of several sizes, with and without kept windows and reading ahead; every
    // byte and position must be the file's.
    TempDir dir;
    std::string bytes(300 * 1024, '\0');
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (char& c : bytes) c = (char)next(256);
    writeFile(dir / "m", bytes);
    static unsigned char first[65536], more[3][65536];
    unsigned char* const kept[3] = {more[0], more[1], more[2]};
    for (size_t capacity : {size_t(64), size_t(4096), size_t(65536)}) {
        // 0: one window; 1: kept windows, reading ahead; 2 and 3: one or three windows
        // kept, without reading ahead.
        for (int mode : {0, 1, 2, 3}) {
            static const char* const modes[] = {"", ", reading ahead", ", one window kept", ", three windows kept"};
            SCOPED_TRACE("capacity " + std::to_string(capacity) + modes[mode]);
            platform::InStream s;
            ASSERT_EQ(0, platform::openInput(s, (dir / "m").c_str(), first, capacity));
            if (mode == 1) platform::enableReadAhead(s, kept, 3);
            if (mode >= 2) platform::keepWindows(s, kept, mode == 2 ? 1 : 3);
            int64_t at = 0;
            seed = 99;
            for (int step = 0; step < 1500; ++step) {
                const uint32_t what = next(10);
                if (what < 5) {  // bytes one by one
                    for (uint32_t k = next(200); k > 0; --k, ++at) {
                        const int expected = at < (int64_t)bytes.size() ? (unsigned char)bytes[(size_t)at] : -1;
                        ASSERT_EQ(expected, platform::readByte(s)) << "at " << at;
                        if (expected < 0) break;
                    }
                } else if (what < 7) {  // a block
                    char block[5000];
                    const size_t n = next(sizeof block);
                    const size_t got = platform::readBlock(s, block, n);
                    const size_t left = at < (int64_t)bytes.size() ? bytes.size() - (size_t)at : 0;
                    ASSERT_EQ(got, n < left ? n : left);
                    ASSERT_EQ(std::string(block, got), bytes.substr((size_t)at, got));
                    at += (int64_t)got;
                } else if (what < 9) {  // a step back, into a window kept or not
                    const int64_t to = at - (int64_t)next((uint32_t)(2 * capacity + 1));
                    at = to < 0 ? 0 : to;
                    ASSERT_EQ(0, platform::seek(s, at));
                } else {  // anywhere, the end and beyond it included
                    at = (int64_t)next((uint32_t)bytes.size() + 100);
                    ASSERT_EQ(0, platform::seek(s, at));
                }
                ASSERT_EQ(at, platform::tell(s));
            }
            EXPECT_FALSE(platform::hasError(s));
            EXPECT_EQ(0, platform::closeInput(s));
        }
    }
}

TEST(InStream, AReadAheadThatFailsFailsWhereTheStreamGetsThere) {
    // Through /proc/self/mem: a page that can be read, and behind it one that cannot.
    const long page = sysconf(_SC_PAGESIZE);
    char* pages =
        static_cast<char*>(mmap(nullptr, 2 * (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    memset(pages, 'p', (size_t)page);
    ASSERT_EQ(0, munmap(pages + page, (size_t)page));
    static unsigned char first[4096], more[3][4096];
    unsigned char* const kept[3] = {more[0], more[1], more[2]};
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "reading ahead" : "reading in place");
        platform::InStream s;
        ASSERT_EQ(0, platform::openInput(s, "/proc/self/mem", first, sizeof first));
        if (ahead) platform::enableReadAhead(s, kept, 3);
        ASSERT_EQ(0, platform::seek(s, (int64_t)(uintptr_t)pages));
        for (long i = 0; i < page; ++i) ASSERT_EQ('p', platform::readByte(s)) << i;
        EXPECT_FALSE(platform::hasError(s));
        errno = 0;
        EXPECT_EQ(-1, platform::readByte(s));
        EXPECT_TRUE(platform::hasError(s));
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ((int64_t)(uintptr_t)pages + page, platform::tell(s));
        EXPECT_EQ(0, platform::closeInput(s));
    }
    munmap(pages, (size_t)page);
}

TEST(ReadAhead, ResultsMayBeTakenInAnyOrder) {
    // Two reads under way; the second one's result is taken first and a third read is
    // posted before the first one's result is taken. Each result must be its own.
    TempDir dir;
    writeFile(dir / "m", numberedBytes(10000));
    platform::InStream s;
    unsigned char buffer[16];
    ASSERT_EQ(0, platform::openInput(s, (dir / "m").c_str(), buffer, sizeof buffer));
    static char a[4096], b[4096], c[4096], d[4096];
    const int64_t first = platform::system::startReadAhead(s.handle, a, 4096, 0);
    const int64_t second = platform::system::startReadAhead(s.handle, b, 4096, 9000);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(-1, platform::system::startReadAhead(s.handle, d, 4096, 0));  // two at most
    EXPECT_EQ(1000, platform::system::finishReadAhead(second));
    const int64_t third = platform::system::startReadAhead(s.handle, c, 4096, 9990);
    ASSERT_GE(third, 0);
    EXPECT_EQ(-1, platform::system::startReadAhead(s.handle, d, 4096, 0));  // the first is not taken yet
    usleep(20000);  // the third read is done before the first result is taken
    EXPECT_EQ(4096, platform::system::finishReadAhead(first));
    EXPECT_EQ(10, platform::system::finishReadAhead(third));
    EXPECT_EQ(numberedBytes(4096), std::string(a, 4096));
    EXPECT_EQ(numberedBytes(10000).substr(9000), std::string(b, 1000));
    EXPECT_EQ(numberedBytes(10000).substr(9990), std::string(c, 10));
    EXPECT_EQ(0, platform::closeInput(s));
}

TEST(InStream, OpenFailureKeepsErrorCode) {
    TempDir dir;
    platform::InStream s;
    unsigned char buffer[16];
    EXPECT_EQ(-1, platform::openInput(s, (dir / "none").c_str(), buffer, sizeof buffer));
    EXPECT_EQ(ENOENT, platform::errorCode());
    EXPECT_STREQ("No such file or directory", platform::errorText());
}

// Lines of a text file read with a limit n, as the pieces each call returns.
TEST(InStream, ReadTextLine) {
    struct Case {
        const char* name;
        std::string bytes;
        int n;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"lf and crlf", "one\ntwo\r\nthree", 100, {"one\n", "two\n", "three"}},
        {"lone cr stays", "a\rb\r\r\nc\r", 100, {"a\rb\r\n", "c\r"}},
        // The CR is the last byte of the first buffer, its LF the first of the next.
        {"crlf across refill", "abcdef\r\nxy\n", 100, {"abcdef\n", "xy\n"}},
        {"long line in pieces", "abcdefghij\nk\n", 5, {"abcd", "efgh", "ij\n", "k\n"}},
        // CR LF counts as one byte against the limit ...
        {"crlf is one byte", "ab\r\ncd\r\n", 4, {"ab\n", "cd\n"}},
        {"lone cr at the limit", "ab\rd\n", 4, {"ab\r", "d\n"}},
        // ... and when the limit falls between the text and its CR, the line end
        // comes on its own.
        {"limit before crlf", "abc\r\nd", 4, {"abc", "\n", "d"}},
        {"blank lines", "\r\n\n\r\n", 10, {"\n", "\n", "\n"}},
        {"empty file", "", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "descmap.pce", c.bytes);
        SmallInput in(dir / "descmap.pce");
        std::vector<std::string> got;
        char line[128];
        while (char* p = platform::readTextLine(in.s, line, c.n)) {
            EXPECT_EQ(line, p);
            got.push_back(line);
        }
        EXPECT_EQ(c.pieces, got);
        EXPECT_FALSE(platform::hasError(in.s));
        // After the end: nothing, and the buffer holds an empty string.
        line[0] = 'x';
        EXPECT_EQ(nullptr, platform::readTextLine(in.s, line, c.n));
        EXPECT_EQ('\0', line[0]);
    }
}

// ---------------------------------------------------------------- output streams

TEST(OutStream, WritesThroughSmallBuffer) {
    TempDir dir;
    unsigned char buffer[8];
    platform::OutStream s;
    ASSERT_EQ(0, platform::openOutput(s, (dir / "out").c_str(), buffer, sizeof buffer));
    std::string expected;
    // Small writes, one that tops the buffer up, one larger than the buffer (written
    // directly), and one that fits after it.
    for (const std::string& piece : {std::string("abc"), std::string("defgh"), std::string("ij"),
                                     numberedBytes(19), std::string("xyz"), std::string("0123456")}) {
        ASSERT_EQ(0, platform::writeBytes(s, piece.data(), piece.size()));
        expected += piece;
    }
    ASSERT_EQ(0, platform::flushOutput(s));
    EXPECT_EQ(0u, s.len);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(0, platform::closeOutput(s));
    EXPECT_EQ(expected, readFile(dir / "out"));

    // Opening again truncates.
    ASSERT_EQ(0, platform::openOutput(s, (dir / "out").c_str(), buffer, sizeof buffer));
    EXPECT_EQ(0, platform::closeOutput(s));
    EXPECT_EQ("", readFile(dir / "out"));
}

TEST(OutStream, FullDeviceFailsWithNoSpace) {
    TempDir dir;
    ASSERT_EQ(0, symlink("/dev/full", (dir / "In.mbx").c_str()));
    unsigned char buffer[16];
    platform::OutStream s;
    ASSERT_EQ(0, platform::openOutput(s, (dir / "In.mbx").c_str(), buffer, sizeof buffer));

    // Buffered: nothing is written yet.
    EXPECT_EQ(0, platform::writeBytes(s, "From ", 5));
    errno = 0;
    EXPECT_EQ(-1, platform::flushOutput(s));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_TRUE(s.error);
    EXPECT_STREQ("No space left on device", platform::errorText());

    // More than the buffer takes: the slow path fails the same way.
    std::string big = numberedBytes(40);
    errno = 0;
    EXPECT_EQ(-1, platform::writeBytes(s, big.data(), big.size()));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_TRUE(s.error);
    EXPECT_EQ(0, platform::closeOutput(s));
}

TEST(OutStream, WritesBehindInTheSameOrder) {
    // A buffer in parts of 8 bytes: the full ones are written out by the worker, in
    // order, while the next fills. Small writes, writes that fill a part, ones that run
    // over several parts, and a seek back that overwrites.
    for (int parts : {2, 3, 8}) {
        SCOPED_TRACE(parts);
        TempDir dir;
        unsigned char buffer[8 * 8];
        platform::OutStream s;
        ASSERT_EQ(0, platform::openOutput(s, (dir / "out").c_str(), buffer, (size_t)(8 * parts)));
        platform::enableWriteBehind(s, parts);
        ASSERT_EQ(8u, s.capacity);
        std::string expected;
        for (int round = 0; round < 300; ++round) {
            const std::string piece = round % 7 == 3 ? numberedBytes(19 + round % 50) : numberedBytes(1 + round % 9);
            ASSERT_EQ(0, platform::writeBytes(s, piece.data(), piece.size()));
            expected += piece;
            ASSERT_EQ((int64_t)expected.size(), platform::tellOutput(s));
            if (round % 50 == 49) {
                // Back over the last 11 bytes, as the attachments write a message again.
                const int64_t at = (int64_t)expected.size() - 11;
                ASSERT_EQ(0, platform::seekOutput(s, at));
                expected.resize((size_t)at);
                const std::string again = "overwritten";
                ASSERT_EQ(0, platform::writeBytes(s, again.data(), again.size()));
                expected += again;
            }
        }
        ASSERT_EQ(0, platform::flushOutput(s));
        EXPECT_EQ(expected, readFile(dir / "out")) << "flushed means written";
        EXPECT_FALSE(s.error);
        EXPECT_EQ(0, platform::closeOutput(s));
        EXPECT_EQ(expected, readFile(dir / "out"));
    }
}

TEST(OutStream, WriteBehindFailureComesBackWhenItIsWaitedFor) {
    // The worker's write fails with ENOSPC; the stream's next call that waits for that
    // write gives -1 with that error code: the hand-over that needs its part again, a
    // flush, a seek. A stream opened on the same file later writes as usual.
    struct Case {
        const char* name;
        int (*next)(platform::OutStream&);
    } cases[] = {
        {"writes that fill the parts up to the failed one",
         [](platform::OutStream& s) {
             const std::string more = numberedBytes(16 * s.partCount);
             return platform::writeBytes(s, more.data(), more.size());
         }},
        {"a flush", [](platform::OutStream& s) { return platform::flushOutput(s); }},
        {"a seek back", [](platform::OutStream& s) { return platform::seekOutput(s, 0); }},
    };
    for (int parts : {2, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", parts " + std::to_string(parts));
            TempDir dir;
            ASSERT_EQ(0, symlink("/dev/full", (dir / "out").c_str()));
            unsigned char buffer[16 * 8];
            platform::OutStream s;
            ASSERT_EQ(0, platform::openOutput(s, (dir / "out").c_str(), buffer, (size_t)(16 * parts)));
            platform::enableWriteBehind(s, parts);
            // 21 bytes: the first 16 go to the worker, the caller goes on.
            EXPECT_EQ(0, platform::writeBytes(s, "From a@b Mon Jan ", 17));
            EXPECT_EQ(0, platform::writeBytes(s, " 3 x", 4));
            errno = 0;
            EXPECT_EQ(-1, c.next(s));
            EXPECT_EQ(ENOSPC, errno);
            EXPECT_TRUE(s.error);
            EXPECT_STREQ("No space left on device", platform::errorText());
            EXPECT_EQ(0, platform::closeOutput(s));

            platform::OutStream again;
            ASSERT_EQ(0, platform::openOutput(again, (dir / "again").c_str(), buffer, (size_t)(16 * parts)));
            platform::enableWriteBehind(again, parts);
            const std::string text = numberedBytes(40 * parts);
            EXPECT_EQ(0, platform::writeBytes(again, text.data(), text.size()));
            EXPECT_EQ(0, platform::flushOutput(again));
            EXPECT_EQ(0, platform::closeOutput(again));
            EXPECT_EQ(text, readFile(dir / "again"));
        }
    }
}

// ---------------------------------------------------------------- file system

TEST(FileSystem, KindsIdentitiesAndDirectories) {
    TempDir dir;
    writeFile(dir / "f", "x");
    ASSERT_EQ(0, platform::makeDirectory((dir / "d").c_str()));
    errno = 0;
    EXPECT_EQ(-1, platform::makeDirectory((dir / "d").c_str()));
    EXPECT_EQ(EEXIST, errno);
    ASSERT_EQ(0, symlink("f", (dir / "lf").c_str()));
    ASSERT_EQ(0, symlink("d", (dir / "ld").c_str()));
    ASSERT_EQ(0, symlink("none", (dir / "dead").c_str()));

    EXPECT_EQ(platform::File, platform::pathKind((dir / "f").c_str()));
    EXPECT_EQ(platform::Directory, platform::pathKind((dir / "d").c_str()));
    EXPECT_EQ(platform::File, platform::pathKind((dir / "lf").c_str()));
    EXPECT_EQ(platform::Directory, platform::pathKind((dir / "ld").c_str()));
    EXPECT_EQ(platform::Missing, platform::pathKind((dir / "dead").c_str()));
    EXPECT_EQ(platform::Missing, platform::pathKind((dir / "none").c_str()));
    EXPECT_EQ(platform::Missing, platform::pathKind((dir / "f/x").c_str()));

    platform::FileIdentity file = platform::identityOfPath((dir / "f").c_str());
    EXPECT_TRUE(file.valid);
    EXPECT_TRUE(platform::sameFile(file, platform::identityOfPath((dir / "lf").c_str())));
    EXPECT_FALSE(platform::sameFile(file, platform::identityOfPath((dir / "d").c_str())));
    EXPECT_FALSE(platform::identityOfPath((dir / "dead").c_str()).valid);
    EXPECT_TRUE(platform::sameFile(platform::identityOfPath((dir / "d").c_str()),
                                   platform::identityOfPath((dir / "ld/.").c_str())));

    SmallInput in(dir / "lf");
    EXPECT_TRUE(platform::sameFile(file, platform::identityOfStream(in.s)));
    platform::InStream closed;
    EXPECT_FALSE(platform::identityOfStream(closed).valid);
}

namespace {

struct Entry {
    std::string name;
    bool isDirectory;
    bool operator<(const Entry& o) const { return name < o.name; }
    bool operator==(const Entry& o) const { return name == o.name && isDirectory == o.isDirectory; }
};

std::multiset<Entry> listAll(const std::string& pattern, platform::ListFilter filter) {
    std::multiset<Entry> out;
    platform::DirListing l;
    EXPECT_EQ(0, platform::openListing(l, pattern.c_str(), filter));
    int r;
    while ((r = platform::nextEntry(l)) == 1) out.insert({l.name, l.isDirectory});
    EXPECT_EQ(0, r);
    platform::closeListing(l);
    return out;
}

}  // namespace

TEST(Listing, PatternIgnoresCaseAndFilterTakesRegularFiles) {
    TempDir dir;
    writeFile(dir / "IN.MBX", "");
    writeFile(dir / "Out.Mbx", "");
    writeFile(dir / "notes.txt", "");
    writeFile(dir / "mbx", "");
    writeFile(dir / ".hidden.mbx", "");
    makeDirs(dir / "x.mbx");
    makeDirs(dir / "Work.fol");
    ASSERT_EQ(0, symlink("IN.MBX", (dir / "link.mbx").c_str()));
    ASSERT_EQ(0, symlink("Work.fol", (dir / "linkdir.mbx").c_str()));
    ASSERT_EQ(0, symlink("missing", (dir / "dead.mbx").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "pipe.mbx").c_str(), 0600));

    EXPECT_EQ((std::multiset<Entry>{{".hidden.mbx", false}, {"IN.MBX", false}, {"Out.Mbx", false},
                                    {"link.mbx", false}}),
              listAll(dir / "*.mbx", platform::FilesOnly));
    EXPECT_EQ((std::multiset<Entry>{{"IN.MBX", false}}), listAll(dir / "?n.m*", platform::FilesOnly));
    EXPECT_EQ((std::multiset<Entry>{}), listAll(dir / "*.toc", platform::FilesOnly));

    // "*.*" is every entry, with or without a dot; never "." or "..".
    EXPECT_EQ((std::multiset<Entry>{{".hidden.mbx", false},
                                    {"IN.MBX", false},
                                    {"Out.Mbx", false},
                                    {"notes.txt", false},
                                    {"mbx", false},
                                    {"x.mbx", true},
                                    {"Work.fol", true},
                                    {"link.mbx", false},
                                    {"linkdir.mbx", true},
                                    {"dead.mbx", false},
                                    {"pipe.mbx", false}}),
              listAll(dir / "*.*", platform::AllEntries));
}

TEST(Listing, DirectoryThatCannotBeListed) {
    TempDir dir;
    writeFile(dir / "file", "");
    platform::DirListing l;
    EXPECT_EQ(-1, platform::openListing(l, (dir / "none/*.mbx").c_str(), platform::FilesOnly));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, platform::openListing(l, (dir / "file/*.*").c_str(), platform::AllEntries));
    EXPECT_EQ(ENOTDIR, errno);
    platform::closeListing(l);
}

TEST(Listing, ResolveNameNoCase) {
    TempDir dir;
    writeFile(dir / "IN.TOC", "");
    writeFile(dir / "DESCMAP.PCE", "");
    writeFile(dir / "descmap.pce.old", "");
    writeFile(dir / "Out.toc", "");
    writeFile(dir / "OUT.TOC", "");
    const std::string cases[][2] = {
        {dir / "In.toc", dir / "IN.TOC"},
        {dir / "descmap.pce", dir / "DESCMAP.PCE"},
        {dir / "Out.toc", dir / "Out.toc"},  // the exact name wins
        {dir / "Trash.toc", dir / "Trash.toc"},
        {dir / "IN.TO", dir / "IN.TO"},
        {dir / "none/In.toc", dir / "none/In.toc"},
    };
    for (const auto& c : cases) {
        char path[1001];
        snprintf(path, sizeof path, "%s", c[0].c_str());
        platform::resolveNameNoCase(path);
        EXPECT_EQ(c[1], path);
    }
}

// ---------------------------------------------------------------- full path

TEST(FullPath, ExpandsLexically) {
    TempDir dir;
    makeDirs(dir / "a/b");
    char saved[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir((dir / "a/b").c_str()));
    char cwdBuffer[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwdBuffer, sizeof cwdBuffer));
    const std::string cwd = cwdBuffer;
    const std::string parent = cwd.substr(0, cwd.rfind('/'));

    std::string up;  // enough ".." to pass the root
    for (int i = 0; i < 40; ++i) up += "../";
    const std::string longName(1500, 'n');
    const std::string cases[][2] = {
        {"x", cwd + "/x"},
        {".", cwd},
        {"./x/.", cwd + "/x"},
        {"..", parent},
        {"../b/./c", parent + "/b/c"},
        {"a/../b", cwd + "/b"},
        {"x/", cwd + "/x/"},
        {"x//y///", cwd + "/x/y/"},
        {"missing/dir", cwd + "/missing/dir"},
        {up + "etc", "/etc"},
        {up, "/"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../x/..", "/"},
        {"/a/./b/../c", "/a/c"},
        {"//a//b/", "/a/b/"},
        // Only the result has to fit, not the path on the way to it.
        {"/" + longName + "/../y", "/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        char dest[1001];
        ASSERT_EQ(0, platform::fullPath(dest, sizeof dest, c[0].c_str()));
        EXPECT_EQ(c[1], dest);
    }
    ASSERT_EQ(0, chdir(saved));

    // The limit: 1000 characters fit in 1001 bytes, 1001 do not.
    char dest[1001];
    std::string fits = "/" + std::string(999, 'p');
    ASSERT_EQ(0, platform::fullPath(dest, sizeof dest, fits.c_str()));
    EXPECT_EQ(fits, dest);
    fits = "/" + std::string(998, 'p') + "/";
    ASSERT_EQ(0, platform::fullPath(dest, sizeof dest, fits.c_str()));
    EXPECT_EQ(fits, dest);
    for (const std::string& tooLong : {"/" + std::string(1000, 'p'), "/" + std::string(999, 'p') + "/",
                                       "/a/" + longName, "/" + longName + "/b"}) {
        errno = 0;
        EXPECT_EQ(-1, platform::fullPath(dest, sizeof dest, tooLong.c_str()));
        EXPECT_EQ(ENAMETOOLONG, errno);
    }
    errno = 0;
    EXPECT_EQ(-1, platform::fullPath(dest, sizeof dest, ""));
    EXPECT_EQ(ENOENT, errno);
}

// ---------------------------------------------------------------- clock and zone

TEST(Clock, CalendarAndStandardZone) {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case {
        const char* tz;
        long west;
        int hour;
    };
    // Thursday, 3 March 2005, 09:05:07 UTC; and a summer day for the DST zone.
    const int64_t winter = 1109840707;
    const int64_t summer = winter + 120 * 86400;
    for (const Case& c : {Case{"UTC0", 0, 9}, Case{"EST5EDT", 18000, 4}, Case{"JST-9", -32400, 18}}) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        EXPECT_EQ(c.west, platform::systemZoneWest());
        platform::CalendarTime t = platform::localCalendar(winter);
        EXPECT_EQ(4, t.weekday);
        EXPECT_EQ(2, t.month);
        EXPECT_EQ(3, t.day);
        EXPECT_EQ(c.hour, t.hour);
        EXPECT_EQ(5, t.minute);
        EXPECT_EQ(7, t.second);
        EXPECT_EQ(2005, t.year);
        // In summer the calendar moves with daylight saving; the zone offset never.
        EXPECT_EQ(c.west, platform::systemZoneWest());
        EXPECT_EQ(c.west == 18000 ? c.hour + 1 : c.hour, platform::localCalendar(summer).hour);
    }
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(Clock, Environment) {
    setenv("BOXMENDER_PLATFORM_TEST", "value", 1);
    EXPECT_STREQ("value", platform::environment("BOXMENDER_PLATFORM_TEST"));
    unsetenv("BOXMENDER_PLATFORM_TEST");
    EXPECT_EQ(nullptr, platform::environment("BOXMENDER_PLATFORM_TEST"));
}

// End-to-end tests of the mailbox tree on the edges of its input: map entries whose
// file name only begins with the wanted name, entries without a display name, links
// from the input tree into the output tree, maps, indexes and mailboxes that are no
// regular files, and -x extensions that would leave the output directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

// A mailbox of one message that the default settings modify, and what they make of it.
const std::string box = crlf("From x@y Mon Jan  3 10:00:01 2005\nSubject: m\n\nbody\n");
const std::string boxConverted =
    crlf("From - Mon Jan  3 10:00:01 2005\nX-Mozilla-Status: 0001\n"
         "X-Mozilla-Status2: 00000000\nDate: Mon, 3 Jan 2005 10:00:01 -0000\n"
         "Subject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n");
// The same mailbox with two messages, so that the outputs tell which input they are.
const std::string box2 = box + box;
const std::string box2Converted = boxConverted + crlf("\n") + boxConverted;

// ------------------------------------------------------------------ map entries

// "Old" is not "Old2": each folder gets its own line of the map, whatever the order
// of the lines, and nothing is skipped or overwritten.
TEST(TreeEdges, MapEntryMatchesTheWholeFileName) {
    for (const std::string overwrite : {"-o", "-o+"}) {
        SCOPED_TRACE(overwrite);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/Old");
        makeDirs(in + "/Old2");
        makeDirs(out);
        writeFile(in + "/Old/In.mbx", box);
        writeFile(in + "/Old2/In.mbx", box2);
        writeFile(in + "/Old/descmap.pce", "");
        writeFile(in + "/Old2/descmap.pce", "");
        writeFile(in + "/descmap.pce", "Archive 2,Old2,F,N\r\nArchive,Old,F,N\r\n");
        RunResult r = runProgram({"-R++", "-T0", "-V1", overwrite + "=" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ((Tree{{"Archive 2/", ""},
                        {"Archive 2/In.mbx", box2Converted},
                        {"Archive/", ""},
                        {"Archive/In.mbx", boxConverted}}),
                  treeContents(out));
    }
}

}  // namespace

// The fixed text buffers are variables of their own, so that the address checker
// guards each: a write one byte past any of them must be reported. Only in a build
// with AddressSanitizer.
#include <gtest/gtest.h>

#include <cstddef>

#include "base/settings.h"
#include "convert/mime.h"
#include "convert/state.h"

#if defined(__SANITIZE_ADDRESS__)
#define BOXMENDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOXMENDER_ASAN 1
#endif
#endif

#ifdef BOXMENDER_ASAN
namespace {

// Out of the optimiser's sight, so that the write really happens.
__attribute__((noinline)) void writeByteAt(char* buffer, volatile size_t index) { buffer[index] = 'x'; }

struct Buffer {
    const char* name;
    char* start;
    size_t size;
};

TEST(BufferGuardsDeathTest, WriteOneBytePastEachBufferIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Buffer buffers[] = {
        {"inputPath", inputPath, sizeof inputPath},
        {"outputPath", outputPath, sizeof outputPath},
        {"tocPath", tocPath, sizeof tocPath},
        {"folderMapPath", folderMapPath, sizeof folderMapPath},
        {"dateLine", dateLine, sizeof dateLine},
        {"lineBuffer", lineBuffer, sizeof lineBuffer},
        {"lookAheadBuffer", lookAheadBuffer, sizeof lookAheadBuffer},
        {"senderAddress", senderAddress, sizeof senderAddress},
        {"multipartBoundary", multipartBoundary, sizeof multipartBoundary},
    };
    for (const Buffer& b : buffers) {
        writeByteAt(b.start, b.size - 1);  // the last byte is the buffer's own
        EXPECT_DEATH(writeByteAt(b.start, b.size), "global-buffer-overflow") << b.name;
    }
}

}  // namespace
#endif

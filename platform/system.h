// What each system's implementation gives the stream and listing code that all
// systems share (platform/shared.cpp). Not for use outside this folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::system {

// Reads up to n bytes at the file offset: the count read (0 at the end of the file),
// or -1 with the error code set.
int64_t readAt(intptr_t handle, void* dest, size_t n, int64_t offset);
// Starts reading up to n bytes at the file offset into dest, on a worker, and gives
// the read's ticket; -1 (and nothing started) where the system cannot read ahead or
// two reads are under way already. dest stays the reader's until the read is finished.
int64_t startReadAhead(intptr_t handle, void* dest, size_t n, int64_t offset);
// Waits for the read with the ticket: its result as readAt gives it, with the error
// code set. Reads are finished in the order they were started.
int64_t finishReadAhead(int64_t ticket);
// Waits for the stream's reads ahead, if any, and drops them (before the stream reads
// in place or closes).
void settleReadAhead(InStream& s);
// Writes all n bytes: 0, or -1 with the error code set.
int writeAll(intptr_t handle, const unsigned char* data, size_t n);
// Whether the system writes behind (startWriteBehind can start a write).
bool writesBehind();
// Posts a write of all n bytes from data, as writeAll does, to a worker that does the
// posted writes in their order, and gives the write's ticket; -1 (and nothing posted)
// where the system cannot write behind or its queue is full. The bytes stay the
// worker's until the write is finished. Once a write of a handle failed, the handle's
// writes posted behind it fail with the same error unwritten, until endWritesBehind.
int64_t startWriteBehind(intptr_t handle, const unsigned char* data, size_t n);
// Waits for the write with the ticket and takes its result: 0, or -1 with the error
// code set. Every ticket is to be finished once.
int finishWriteBehind(int64_t ticket);
// The handle's writes are all finished and it is about to be closed: a failure of one
// of them no longer stops the handle's writes.
void endWritesBehind(intptr_t handle);
// Waits for the stream's writes behind, if any, whatever their result (before the
// stream closes); the error code is kept.
void settleWriteBehind(OutStream& s);
// Moves a file's write position to the offset: 0, or -1 with the error code set.
int seekHandle(intptr_t handle, int64_t offset);

// Wildcard match of a whole name: '*' any run of bytes, '?' exactly one byte, every
// other byte itself with ASCII letters folded. "*.*" takes every name, dot or not.
bool matchesPattern(const char* pattern, const char* name);
inline bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}
inline unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

// The start that every system's beginWholeFile shares: abandons a file still open in
// f, takes the final path and forms the unfinished one. 0, or -1 with the error code
// set (a path too long, or no buffer for a capacity).
int prepareWholeFile(WholeFile& f, const char* finalPath, bool replace, unsigned char* buffer, size_t capacity);

}  // namespace platform::system

#pragma once
// The read-back's comparison of a copy with its original, the same on both systems but for
// how each reads a file.

#include "platform.h"

#include <cstdint>
#include <cstring>

namespace platform {

// Compares two files a chunk at a time: `read_original` and `read_copy` fill `theirs` and
// `ours` (each `chunk` bytes) as far as their file goes and give the bytes read, or -1 when the
// read failed (with the error set by them); a chunk short of full, or one after which
// `read_copy` says `ended`, is the file's end. Each chunk found alike is told to `chunk_done`.
template <typename ReadOriginal, typename ReadCopy>
Compared compare_chunks(ReadOriginal read_original, ReadCopy read_copy, const char* theirs, const char* ours,
                        std::size_t chunk, const ChunkDone& chunk_done)
{
    for (;;) {
        const std::int64_t a = read_original();
        if (a < 0)
            return Compared::original_unreadable;
        bool ended = false;
        const std::int64_t b = read_copy(ended);
        if (b < 0)
            return Compared::copy_unreadable;
        if (a != b || std::memcmp(theirs, ours, static_cast<std::size_t>(a)) != 0)
            return Compared::differs;
        if (a == 0)
            return Compared::same;
        if (chunk_done)
            chunk_done(static_cast<std::uint64_t>(a));
        if (ended || static_cast<std::size_t>(a) < chunk)
            return Compared::same;
    }
}

} // namespace platform

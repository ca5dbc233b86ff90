// The stdio buffers of the program's streams. The C library hands a transfer
// at least as large as a stream's buffer straight to the system, so with its
// default 4 KiB buffers every 4096-byte sample chunk would be a system call
// of its own; a larger buffer lets one call carry several chunks.
#pragma once

#include <cstddef>
#include <cstdio>

// The size of each buffer. Side by side on the benchmark's largest module,
// 16 and 32 KiB were each more than 5 % slower than 64 KiB in some mode (text
// sample files, the listing to a file); 128 KiB gained nothing more.
inline constexpr std::size_t stream_buffer_bytes = 64 * 1024;

// Which of the program's streams a buffer is for. Each has a fixed buffer of
// its own, so the memory held does not depend on the module.
enum class stream_role {
    input,        // the module being read
    listing,      // standard output
    sample_file,  // the one sample file open at a time
};

// Gives the stream, just opened, the fixed buffer of its role, fully
// buffered. Standard output keeps the C library's line buffering when it is
// a terminal, so a listing on the screen appears as it is written; standard
// error is never given a buffer.
void use_stream_buffer(std::FILE* stream, stream_role role);

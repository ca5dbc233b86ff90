// Records the block calls, fread and fwrite, that the program's code and
// the test make on one watched stream; calls on every other stream pass
// unseen. The test program is linked with -Wl,--wrap=fread -Wl,--wrap=fwrite
// (see tests/CMakeLists.txt), which sends every call of the two functions in
// its own objects and in the program's library through the wrappers below.
// Include this header in that one test source only: it defines the wrappers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace streamcalls {

struct stream_call {
    long offset;        // the stream's position when the call began
    std::size_t size;   // the element size asked for
    std::size_t count;  // the element count asked for
    std::size_t bytes() const { return size * count; }
};

inline std::FILE* watched = nullptr;
inline std::vector<stream_call> calls;

// Watches the stream (none for nullptr) from here on, with no calls seen yet.
inline void watch(std::FILE* stream)
{
    watched = stream;
    calls.clear();
}

inline void record(std::FILE* stream, std::size_t size, std::size_t count)
{
    if (stream != nullptr && stream == watched)
        calls.push_back({std::ftell(stream), size, count});
}

} // namespace streamcalls

extern "C" std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
extern "C" std::size_t __real_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);

extern "C" std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    streamcalls::record(stream, size, count);
    return __real_fread(buffer, size, count, stream);
}

extern "C" std::size_t __wrap_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    streamcalls::record(stream, size, count);
    return __real_fwrite(buffer, size, count, stream);
}

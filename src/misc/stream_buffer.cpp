#include "misc/stream_buffer.h"

#include <unistd.h>

namespace {

// One buffer a role. At most one sample file is open at a time, and each
// stream is closed before the next of its role is opened, so a buffer never
// serves two open streams.
char input_buffer[stream_buffer_bytes];
char listing_buffer[stream_buffer_bytes];
char sample_file_buffer[stream_buffer_bytes];

char* buffer_for(stream_role role)
{
    switch (role) {
    case stream_role::input: return input_buffer;
    case stream_role::listing: return listing_buffer;
    case stream_role::sample_file: return sample_file_buffer;
    }
    return nullptr;
}

} // namespace

void use_stream_buffer(std::FILE* stream, stream_role role)
{
    if (role == stream_role::listing && isatty(fileno(stream)))
        return;
    // A stream that keeps its default buffer works the same, only with more
    // system calls, so a refusal is not an error.
    std::setvbuf(stream, buffer_for(role), _IOFBF, stream_buffer_bytes);
}

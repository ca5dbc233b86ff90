// The messages the program writes on standard error when a write fails, as
// the tests that drive the real program expect them.
#pragma once

namespace modtest {

// A failed write of the listing, of a raw block or of a WAVE header field,
// and a failed final flush of any file.
inline constexpr char write_message[] = "Error writing file.  You are probably out of disk space.\n";
// A failed text line of a text sample file, or a failed WAVE sample byte.
inline constexpr char sample_write_message[] = "Error: unable to write to sample file\n";

} // namespace modtest

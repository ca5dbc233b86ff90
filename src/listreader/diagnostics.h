// The assembler's messages about a listing: each names the listing and the
// line it is about, as "LISTING:LINE: message" (a compiler's habit, which
// editors use to jump to the line), warnings with "warning: " before the
// message. They are collected while the listing is read and printed in line
// order; reading stops at the 20th error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "misc/text_format.h"

inline constexpr std::size_t max_errors = 20;
// Warnings beyond this many are counted, not kept, so that a listing of many
// notes in forms of their own cannot fill the memory with them.
inline constexpr std::size_t max_warnings = 100;

struct diagnostic {
    int line;
    bool error;
    std::string text;
    bool note = false;  // what was done, neither error nor warning
};

struct diagnostics {
    std::string listing;  // the listing's name in messages: its path, or <stdin>
    std::vector<diagnostic> items;
    std::size_t errors = 0;
    std::size_t warnings = 0;       // kept
    std::size_t unshown = 0;        // counted, not kept
    int first_unshown_warning = 0;  // the line of the first warning not kept
};

// The message is printf's format and arguments. Errors are kept up to
// max_errors, the first ones in line order: past the limit one of an earlier
// line takes the place of the last one.
void report_error(diagnostics& d, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void report_warning(diagnostics& d, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A note says what the assembler did with the line (one per sample file
// that --convert converts): "LISTING:LINE: note: ...".
void report_note(diagnostics& d, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Counts `count` warnings from `line` on that are not kept (past the most
// the assembler keeps track of), as report_warning counts those past
// max_warnings.
void count_warnings(diagnostics& d, int line, std::size_t count);

// The error limit is reached: reading goes no further.
inline bool too_many_errors(const diagnostics& d) { return d.errors >= max_errors; }

// The messages, sorted by line (in the order they were made within a line),
// one "LISTING:LINE: ..." line each.
std::string diagnostics_text(const diagnostics& d);

// A piece of text for a message, with bytes that are not printable shown as
// \xNN, cut after 24 characters; and the same between single quotes.
std::string shown(std::string_view text);
std::string quoted(std::string_view text);

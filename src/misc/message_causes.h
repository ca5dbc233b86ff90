// What made a run fail, told by its error: the last line of standard error
// that is not empty. Every error of the program falls into one of four
// groups, and the words it starts with tell them apart; anything not named
// here is about the input. The README's table of messages and the manual
// page's DIAGNOSTICS have the same groups, and the companion programs sort
// the runs they start by this table.
#pragma once

#include <cstddef>
#include <string_view>

enum class message_cause { command_line, input, output, memory };

struct message_cause_rule {
    std::string_view start;  // the error begins with this text
    message_cause cause;
};

inline constexpr message_cause_rule message_cause_rules[] = {
    {"Operation Aborted.", message_cause::command_line},  // after the usage screen
    {"Bad channel count ", message_cause::command_line},
    {"Bad instrument count ", message_cause::command_line},
    {"Bad option -x with ", message_cause::command_line},
    {"Error: Can't open file ", message_cause::output},
    {"Cant create ", message_cause::output},
    {"Error: sample file ", message_cause::output},
    {"Error writing file.", message_cause::output},
    {"Error: unable to write to sample file", message_cause::output},
    {"Error: standard output is the input file ", message_cause::output},
    {"Out of Memory", message_cause::memory},
};

// The words the documents use for each group, in the order of
// message_cause.
inline constexpr std::string_view message_cause_names[] = {"command line", "input", "output", "memory"};

constexpr std::string_view message_cause_name(message_cause cause)
{
    return message_cause_names[static_cast<std::size_t>(cause)];
}

constexpr message_cause cause_of_error(std::string_view error)
{
    for (const message_cause_rule& rule : message_cause_rules) {
        if (error.substr(0, rule.start.size()) == rule.start)
            return rule.cause;
    }
    return message_cause::input;
}

// The last line of `text` that holds anything, without its line end; empty
// when there is none. A carriage return before the line end counts as part
// of the end.
constexpr std::string_view last_nonempty_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const std::size_t start = text.find_last_of('\n');
    return start == std::string_view::npos ? text : text.substr(start + 1);
}

static_assert(message_cause_name(message_cause::memory) == "memory");
static_assert(cause_of_error("Operation Aborted.") == message_cause::command_line);
static_assert(cause_of_error("Cant stat file a.mod") == message_cause::input);
static_assert(last_nonempty_line("Error: Can't open file x for writing\n\n") == "Error: Can't open file x for writing");

// A module's facts as bytes, for a process that gathered them to hand to
// another: brindle-batch reads each module in a child process (the reader
// ends the process when it refuses a file) and its parent takes the facts
// from a pipe. The writer and the reader side by side: what one writes, the
// other reads back field for field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "info/facts.h"

std::string facts_record(const module_facts& facts);
// The facts that facts_record wrote; nullopt for bytes it cannot have
// written (cut short, or with anything after them).
std::optional<module_facts> read_facts_record(std::string_view bytes);

// The two forms of brindle-info's output: one JSON object per module, on
// one line, and a short summary for people. Both are pure: facts in, text
// out, each ending in a line end.
#pragma once

#include <string>
#include <string_view>

#include "info/facts.h"

// A JSON string of the bytes: '"' and '\' escaped, and every byte below
// 0x20, 0x7F and every byte from 0x80 as \u00XX, the byte read as a
// character of ISO 8859-1; so that any name gives valid JSON, and the
// stored bytes can be had back from it.
std::string json_string(std::string_view bytes);

// Lower-case hexadecimal.
std::string digest_text(const digest& d);

std::string facts_json(const module_facts& facts);
std::string facts_summary(const module_facts& facts);

// A GoogleTest case name from a table row's description: letters and
// digits kept, everything else an underscore.
#pragma once

#include <cctype>
#include <string>

namespace modtest {

inline std::string case_name(const char* text)
{
    std::string name;
    for (const char* p = text; *p != '\0'; ++p)
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

} // namespace modtest

// The folder of the assembler's output file, opened one name at a time.
#pragma once

#include <string>

// The most links followed on the way, as the kernel's own limit for a path.
inline constexpr int max_output_folder_links = 40;

// Opens the folder part of the file name `name` (the current folder when it
// has none) with folder_open_flags, walking it from the root or the current
// folder one name at a time, each opened relative to the folder before it
// without following a link. A link on the way is followed by walking its
// target the same way, but a link in a sticky folder that everyone may
// write (/tmp) that belongs neither to the user nor to the folder's owner,
// which anyone may have put there to lead the module elsewhere
// (planted_file_refused at level 1): the kernel's fs.protected_symlinks
// refuses to follow such a link, and the walk refuses it also where that
// setting is off. Returns the descriptor, or -1 for a refused link, a name
// on the way that is no folder or cannot be looked at, or more than
// max_output_folder_links links.
int open_output_folder(const std::string& name);

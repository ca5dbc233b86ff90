// The folder of the assembler's output file, opened one name at a time.
#pragma once

#include <string>

// Opens the folder part of the file name `name` (the current folder when it
// has none) with folder_open_flags, by walk_to_folder (misc/folder_walk.h),
// which makes nothing: -1 for a refused link, a name on the way that is no
// folder or cannot be looked at, or more than max_folder_walk_links links.
int open_output_folder(const std::string& name);

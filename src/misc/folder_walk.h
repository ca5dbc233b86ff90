// A folder named by a path, reached one name at a time without following a
// link that anyone may have planted.
#pragma once

#include <string>

// The most links followed on the way, as the kernel's own limit for a path.
inline constexpr int max_folder_walk_links = 40;

struct folder_walk {
    int fd = -1;          // the folder, opened with folder_open_flags; -1 when not reached
    int error = 0;        // why not: an errno value, 0 for a refused link
    std::string where;    // the name on the way that failed, as the path (or a link's target) gives it
    bool refused = false; // `where` is a stranger's link in a sticky folder that everyone may write
};

// Opens the folder `path` (the current folder when empty) with
// folder_open_flags, walking it from the root or the current folder one
// name at a time, each opened relative to the folder before it without
// following a link and checked to be the entry looked at. A link on the way
// is followed by walking its target the same way (at most
// max_folder_walk_links of them), but a link in a sticky folder that
// everyone may write (/tmp) that belongs neither to the user nor to the
// folder's owner, which anyone may have put there to lead elsewhere
// (planted_file_refused at level 1): the kernel's fs.protected_symlinks
// refuses to follow such a link, and the walk refuses it also where that
// setting is off. With `make`, a missing name of `path` is made as a folder
// (mode 0777 less the umask), as mkdir -p does; a name that only a link's
// target gives is not made, and a failure on the way through a link is
// told as the link not being a folder (ENOTDIR at the link's name), as
// mkdir tells it.
folder_walk walk_to_folder(const std::string& path, bool make);

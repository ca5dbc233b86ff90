// Small facts about files that every program of the project needs: a stream
// closed when it goes, whether two looks at files saw the same one, how a
// folder is opened for the names in it, and the rule for an entry that a
// stranger may have planted in a sticky folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The same file: the same device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How a folder is opened for the names in it alone, which needs no right to
// read it.
#if defined(O_PATH)
inline constexpr int folder_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int folder_open_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int folder_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether an existing entry in a folder with the sticky bit (a file at a
// sample name, a link on the way to an output folder) is refused as one
// that anyone may have put there to receive what is written into it (or, a
// FIFO, to stop the run; a link, to lead the writing elsewhere): it belongs
// neither to the user nor to the folder's owner, and everyone may write the
// folder (`level` 1 and above) or its group may (`level` 2 and above). The
// kernel's fs.protected_regular, fs.protected_fifos and
// fs.protected_symlinks refuse so an open that may create the file or that
// follows the link; the programs open an existing name without creating it,
// which the kernel does not check, so they check it: a file written in
// place at protected_regular's level, a FIFO at protected_fifos's level but
// at least 1, a link at level 1.
constexpr bool planted_file_refused(mode_t folder_mode, uid_t folder_owner, uid_t file_owner, uid_t user, int level)
{
    if ((folder_mode & S_ISVTX) == 0 || file_owner == user || file_owner == folder_owner)
        return false;
    return (level >= 1 && (folder_mode & S_IWOTH) != 0) || (level >= 2 && (folder_mode & S_IWGRP) != 0);
}

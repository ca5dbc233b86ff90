/*
 * Walks to the folder part of a file name.
 */
#include "as/output_folder.h"

#include "misc/folder_walk.h"

int open_output_folder(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    // Keeping the slash makes "/a" give "/", while "a" gives "".
    return walk_to_folder(name.substr(0, slash == std::string::npos ? 0 : slash + 1), false).fd;
}

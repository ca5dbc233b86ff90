// Runs as other users than the one running the tests, for the cases where
// permissions and owners count: the unprivileged user nobody, and a second
// account that shares a folder with it. Only root can change users; a test
// that needs them skips itself otherwise.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace modtest {

inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;
// Another account, in no group of nobody's.
inline constexpr uid_t second_user = 65533;
inline constexpr gid_t second_group = 65533;
// Groups that no account names, which the tests give to these users as
// they become them: the team of a shared folder, and a group of neither.
inline constexpr gid_t team_group = 65531;
inline constexpr gid_t strangers_group = 65530;

inline bool can_change_users() { return ::geteuid() == 0; }

// In a child: becomes the user, without root's groups but with the `more`
// groups, or ends with status 125 (which the tests take as "cannot become an
// unprivileged user").
inline void become(uid_t user, gid_t group, const std::vector<gid_t>& more = {})
{
    if (::setgroups(more.size(), more.data()) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
        ::_exit(125);
}

// In a child: becomes nobody when running as root; any other user already
// is unprivileged.
inline void become_unprivileged()
{
    if (can_change_users())
        become(nobody, nogroup);
}

// A copy of the program (or of `binary`, under the name `name`) that an
// unprivileged user can run, below `base`: the build folder itself may lie
// in a folder that only its owner may enter.
inline std::string program_for_anyone(const temp_dir& base, const std::string& binary = BRINDLE_BINARY,
                                      const std::string& name = "brindle")
{
    const std::string copy = base / name;
    std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    ::chmod(base.path().c_str(), 0755);
    return copy;
}

} // namespace modtest

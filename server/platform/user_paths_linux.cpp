// user_paths_linux.cpp: executable folder from /proc, home from $HOME or the password database, XDG documents.
#include "server/platform/user_paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <glib.h>

namespace trovefold::platform {

std::filesystem::path executableDir()
{
    std::error_code error;
    auto const executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute())
        return ".";
    auto const text = executable.string();
    auto const slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return ".";
    return text.substr(0, slash);
}

Result<std::filesystem::path> homeDirectory()
{
    if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home);
    long const suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    int const error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0)
        return fail(Error::fromErrno("user home directory", error));
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return fail("$HOME is not defined");
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path documentsDirectory(std::filesystem::path const& home)
{
    // GLib reads ~/.config/user-dirs.dirs (localised folder names such as "Документы"); it reports the home
    // folder itself when the documents entry is disabled, which is no documents folder at all.
    if (char const* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr) {
        std::filesystem::path const path(documents);
        std::error_code error;
        if (path.is_absolute() && !std::filesystem::equivalent(path, home, error))
            return path;
    }
    return home / "Documents";
}

} // namespace trovefold::platform

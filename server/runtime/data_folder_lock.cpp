// data_folder_lock.cpp: the data folder's lock file, held through flock.
#include "server/runtime/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "server/core/files.h"

namespace trovefold::server {

Result<UniqueFd> lockDataFolder(std::filesystem::path const& dataRoot)
{
    auto const cannot = [&](int error) {
        return fail("cannot lock the data folder " + dataRoot.string() + ": " + std::strerror(error));
    };
    if (auto created = files::createDirectories(dataRoot, 0755); !created)
        return fail("cannot lock the data folder " + dataRoot.string() + ": " + created.error().text());
    // Close-on-exec, so that a browser started by this process does not inherit the lock and keep it after us.
    UniqueFd fd(::open((dataRoot / DataFolderLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return cannot(errno);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return fail("cannot use the data folder " + dataRoot.string() + ": another Trovefold uses this folder");
        return cannot(errno);
    }
}

} // namespace trovefold::server

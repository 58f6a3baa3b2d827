// files.cpp: POSIX file helpers with fsync discipline.
#include "server/core/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/core/unique_fd.h"

namespace trovefold::files {

namespace {

Result<> writeAll(int fd, std::string_view bytes, std::filesystem::path const& path)
{
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::fromErrno("write " + path.string(), errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

Result<std::string> readFile(std::filesystem::path const& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(Error::fromErrno("open " + path.string(), errno));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return fail(Error::fromErrno("stat " + path.string(), errno));
    if (S_ISDIR(info.st_mode))
        return fail("read " + path.string() + ": is a directory");
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t const count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::fromErrno("read " + path.string(), errno));
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

Result<> syncDirectory(std::filesystem::path const& directory)
{
    UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(Error::fromErrno("open " + directory.string(), errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) // some file systems cannot sync folders; nothing more to do there
        return fail(Error::fromErrno("fsync " + directory.string(), errno));
    return {};
}

Result<> writeFileDurably(std::filesystem::path const& path, std::string_view bytes, unsigned mode)
{
    return writeFileDurablyWith(path, bytes, mode, DurableWriteSteps {});
}

Result<> writeFileDurablyWith(std::filesystem::path const& path, std::string_view bytes, unsigned mode,
    DurableWriteSteps const& steps)
{
    auto tmp = path;
    tmp += ".tmp";
    auto const removeTmp = [&] { ::unlink(tmp.c_str()); };
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (fd.get() < 0)
            return fail(Error::fromErrno("open " + tmp.string(), errno));
        // O_CREAT applies the mode only to a new file; an old .tmp left by a crash keeps its bits otherwise.
        ::fchmod(fd.get(), mode);
        if (auto written = writeAll(fd.get(), bytes, tmp); !written) {
            removeTmp();
            return written;
        }
        if (::fsync(fd.get()) != 0) {
            int const err = errno;
            removeTmp();
            return fail(Error::fromErrno("fsync " + tmp.string(), err));
        }
        if (fd.close() != 0) {
            int const err = errno;
            removeTmp();
            return fail(Error::fromErrno("close " + tmp.string(), err));
        }
    }
    if (steps.rename(tmp.c_str(), path.c_str()) != 0) {
        int const firstError = errno;
        // Only an empty folder in the way may go (rmdir refuses anything else): a file at `path` is the last good
        // copy, and removing it before a second failed rename would leave nothing at all.
        if (::rmdir(path.c_str()) != 0 || steps.rename(tmp.c_str(), path.c_str()) != 0) {
            removeTmp();
            return fail(Error::fromErrno("rename " + tmp.string() + " " + path.string(), firstError));
        }
    }
    // The new content is in place and every reader gets it; only its survival of a power cut in the next moments
    // is in doubt. Reporting a failure now would make callers roll back or repeat a write that took effect.
    if (auto synced = steps.syncDirectory(path.parent_path()); !synced)
        std::fprintf(stderr, "trovefold: %s\n", synced.error().text().c_str());
    return {};
}

Result<> createDirectories(std::filesystem::path const& directory, unsigned mode)
{
    std::error_code error;
    if (std::filesystem::is_directory(directory, error))
        return {};
    std::filesystem::path current;
    for (auto const& part : directory) {
        current /= part;
        if (current.empty() || current == current.root_path())
            continue;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST)
            return fail(Error::fromErrno("mkdir " + current.string(), errno));
    }
    if (!std::filesystem::is_directory(directory, error))
        return fail("mkdir " + directory.string() + ": not a directory");
    return {};
}

} // namespace trovefold::files

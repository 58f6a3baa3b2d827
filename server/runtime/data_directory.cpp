// data_directory.cpp: the default data folder and the migration of an older installation's "data" folder.
#include "server/runtime/data_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/core/files.h"
#include "server/core/unique_fd.h"
#include "server/platform/user_paths.h"

namespace trovefold::server {

namespace fs = std::filesystem;

namespace {

Error statusError(fs::path const& path, std::error_code const& error)
{
    return Error::fromErrno("stat " + path.string(), error.value());
}

bool isNotFound(std::error_code const& error) { return error == std::errc::no_such_file_or_directory; }

/// Creates a uniquely named folder ".TrovefoldData-migration-XXXXXX" in `parent`.
Result<fs::path> makeMigrationFolder(fs::path const& parent)
{
    std::string pattern = (parent / ".TrovefoldData-migration-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(Error::fromErrno("mkdtemp " + pattern, errno));
    // mkdtemp makes the folder 0700; once renamed it is the data folder, which is 0755 like every folder.
    ::chmod(pattern.c_str(), 0755);
    return fs::path(pattern);
}

/// Copies `legacy` into a temporary sibling of `target` and renames it into place; the temporary folder never
/// outlives this function.
Result<> migrate(fs::path const& target, fs::path const& legacy)
{
    auto const temporary = TF_TRY(makeMigrationFolder(target.parent_path()));
    auto const removeTemporary = [&temporary] {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
    };
    if (auto copied = copyDirectoryContents(legacy, temporary); !copied) {
        removeTemporary();
        return fail(Error::wrap(
            "cannot copy the earlier installation's data into the data folder: %w", std::move(copied).error()));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int const renameError = errno;
        removeTemporary();
        std::error_code error;
        // Another start may have created the folder in the meantime; then it is there and that is enough.
        if (fs::is_directory(target, error))
            return {};
        return fail(Error::wrap("cannot create the data folder: %w",
            Error::fromErrno("rename " + temporary.string() + " " + target.string(), renameError)));
    }
    static_cast<void>(files::syncDirectory(target.parent_path())); // the data is complete either way
    return {};
}

} // namespace

fs::path cleanPath(fs::path const& path)
{
    if (path.empty())
        return path;
    auto cleaned = path.lexically_normal();
    auto text = cleaned.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? fs::path(".") : fs::path(text);
}

bool sameFilesystemPath(fs::path const& a, fs::path const& b)
{
    std::error_code error;
    auto const absoluteA = fs::absolute(a, error);
    if (error)
        return false;
    auto const absoluteB = fs::absolute(b, error);
    if (error)
        return false;
    return cleanPath(absoluteA) == cleanPath(absoluteB);
}

Result<> copyRegularFile(fs::path const& source, fs::path const& destination, fs::perms permissions)
{
    UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        return fail(Error::fromErrno("open " + source.string(), errno));
    auto const mode = static_cast<mode_t>(permissions) & 0777;
    UniqueFd output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (output.get() < 0)
        return fail(Error::fromErrno("open " + destination.string(), errno));
    // The umask would otherwise strip bits the old installation had set; the copy keeps them all.
    if (::fchmod(output.get(), mode) != 0)
        return fail(Error::fromErrno("chmod " + destination.string(), errno));
    char buffer[1 << 16];
    for (;;) {
        ssize_t const count = ::read(input.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::fromErrno("read " + source.string(), errno));
        }
        if (count == 0)
            break;
        for (ssize_t written = 0; written < count;) {
            ssize_t const step = ::write(output.get(), buffer + written, static_cast<std::size_t>(count - written));
            if (step < 0) {
                if (errno == EINTR)
                    continue;
                return fail(Error::fromErrno("write " + destination.string(), errno));
            }
            written += step;
        }
    }
    if (::fsync(output.get()) != 0)
        return fail(Error::fromErrno("fsync " + destination.string(), errno));
    if (output.close() != 0)
        return fail(Error::fromErrno("close " + destination.string(), errno));
    return {};
}

Result<> copyDirectoryContents(fs::path const& source, fs::path const& destination)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        return fail(Error::fromErrno("read " + source.string(), error.value()));
    std::ranges::sort(entries, {}, [](fs::directory_entry const& entry) { return entry.path().filename().string(); });

    for (auto const& entry : entries) {
        auto const name = entry.path().filename().string();
        auto const status = entry.symlink_status(error);
        if (error)
            return fail(statusError(entry.path(), error));
        if (fs::is_symlink(status))
            return fail(formatMessage("symbolic links are not supported in the data folder: %s", name));
        auto const target = destination / name;
        if (fs::is_directory(status)) {
            TF_TRY(files::createDirectories(target, 0755));
            TF_TRY(copyDirectoryContents(entry.path(), target));
            continue;
        }
        if (!fs::is_regular_file(status))
            return fail(formatMessage("unsupported file in the data folder: %s", name));
        TF_TRY(copyRegularFile(entry.path(), target, status.permissions()));
    }
    return {};
}

Result<fs::path> prepareUserDataDirectory(fs::path const& target, fs::path const& legacy)
{
    auto cleaned = cleanPath(target);
    std::error_code error;
    auto const targetStatus = fs::status(cleaned, error);
    if (!error) {
        if (fs::is_directory(targetStatus))
            return cleaned;
        return fail(formatMessage("the data folder path is taken by a file: %s", cleaned.string()));
    }
    if (!isNotFound(error))
        return fail(statusError(cleaned, error));

    TF_TRY(files::createDirectories(cleaned.parent_path().empty() ? fs::path(".") : cleaned.parent_path(), 0755));

    auto const legacyStatus = fs::status(legacy, error);
    if (!error && fs::is_directory(legacyStatus) && !sameFilesystemPath(legacy, cleaned)) {
        TF_TRY(migrate(cleaned, legacy));
        return cleaned;
    }
    if (error && !isNotFound(error))
        return fail(statusError(legacy, error));
    TF_TRY(files::createDirectories(cleaned, 0755));
    return cleaned;
}

Result<fs::path> resolveDefaultDataDirectory()
{
    auto home = platform::homeDirectory();
    if (!home)
        return fail(Error::wrap("cannot determine the user's home folder: %w", std::move(home).error()));
    return prepareUserDataDirectory(
        platform::documentsDirectory(*home) / "TrovefoldData", platform::executableDir() / "data");
}

} // namespace trovefold::server

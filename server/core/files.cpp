// files.cpp: POSIX file helpers with fsync discipline.
#include "server/core/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "server/core/unique_fd.h"

namespace trovefold::files {

namespace {

// Hands the pieces to the kernel as they are, IOV_MAX at a time: a large document assembled from cached parts
// never has to be copied into one buffer first.
Result<> writeAll(int fd, std::span<std::string_view const> pieces, std::filesystem::path const& path)
{
    constexpr std::size_t Batch = IOV_MAX;
    std::vector<iovec> batch;
    batch.reserve(std::min(pieces.size(), Batch));
    std::size_t next = 0;
    std::size_t skip = 0; // bytes of pieces[next] already written
    while (next < pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < Batch; ++i) {
            std::string_view const piece = pieces[i].substr(i == next ? skip : 0);
            if (!piece.empty())
                batch.push_back(iovec { const_cast<char*>(piece.data()), piece.size() });
        }
        if (batch.empty())
            break;
        ssize_t const written = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::fromErrno("write " + path.string(), errno));
        }
        // Advance past what the kernel took; a short write leaves us inside some piece.
        auto remaining = static_cast<std::size_t>(written);
        while (next < pieces.size() && remaining >= pieces[next].size() - skip) {
            remaining -= pieces[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += remaining;
    }
    return {};
}

// Copies `piece` (a file range) to the end of `fd`: in the kernel where the file systems allow it, else through a
// buffer.
Result<> copyRange(int fd, Piece const& piece, std::filesystem::path const& path)
{
    auto offset = static_cast<off_t>(piece.offset);
    std::size_t remaining = piece.length;
    bool inKernel = true;
    std::vector<char> buffer;
    while (remaining > 0) {
        ssize_t copied = 0;
        if (inKernel) {
            copied = ::copy_file_range(piece.source, &offset, fd, nullptr, remaining, 0);
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(std::min<std::size_t>(remaining, std::size_t { 1 } << 20));
            copied = ::pread(piece.source, buffer.data(), buffer.size(), offset);
            if (copied > 0) {
                std::string_view const bytes(buffer.data(), static_cast<std::size_t>(copied));
                TF_TRY(writeAll(fd, std::span<std::string_view const>(&bytes, 1), path));
                offset += copied;
            }
        }
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::fromErrno("copy into " + path.string(), errno));
        }
        if (copied == 0)
            return fail("copy into " + path.string() + ": the source file ended early");
        remaining -= static_cast<std::size_t>(copied);
    }
    return {};
}

// Memory pieces go out in runs of writev, file pieces as kernel copies, in document order.
Result<> writeMixed(int fd, std::span<Piece const> pieces, std::filesystem::path const& path)
{
    std::vector<std::string_view> run;
    for (Piece const& piece : pieces) {
        if (piece.source < 0) {
            run.push_back(piece.bytes);
            continue;
        }
        TF_TRY(writeAll(fd, run, path));
        run.clear();
        TF_TRY(copyRange(fd, piece, path));
    }
    return writeAll(fd, run, path);
}

// Writes the body to a temporary file of its own (`write(fd, tmp)`), then makes it durable and, unless
// `stillValid` says otherwise, puts it in place. Returns the descriptor of the file now at `path` (open for
// reading and writing), or nullopt when `stillValid` abandoned the write.
template <typename WriteBody>
Result<std::optional<UniqueFd>> writeDurably(std::filesystem::path const& path, WriteBody const& write, unsigned mode,
    DurableWriteSteps const& steps, std::function<bool()> const& stillValid = {});

struct OpenedFile {
    UniqueFd fd;
    struct stat info;
};

/// Opens `path` for reading and looks at what it is; a folder is refused here, since reading one fails late and
/// obscurely.
Result<OpenedFile> openForReading(std::filesystem::path const& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(Error::fromErrno("open " + path.string(), errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(Error::fromErrno("stat " + path.string(), errno));
    if (S_ISDIR(info.st_mode))
        return fail("read " + path.string() + ": is a directory");
    return OpenedFile { std::move(fd), info };
}

} // namespace

Result<std::string> readFile(std::filesystem::path const& path)
{
    auto [fd, info] = TF_TRY(openForReading(path));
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

Result<MappedFile> MappedFile::open(std::filesystem::path const& path)
{
    auto const [fd, info] = TF_TRY(openForReading(path));
    if (!S_ISREG(info.st_mode))
        return fail("read " + path.string() + ": not a regular file");
    auto const size = static_cast<std::size_t>(info.st_size);
    if (size == 0)
        return MappedFile(nullptr, 0);
    // Populated at once: one pass in the kernel instead of a fault for every page as the reader walks it.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
    if (data == MAP_FAILED)
        return fail(Error::fromErrno("map " + path.string(), errno));
    return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        MappedFile gone(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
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

Result<> writeFileDurablyWith(
    std::filesystem::path const& path, std::string_view bytes, unsigned mode, DurableWriteSteps const& steps)
{
    auto const write = [&](int fd, std::filesystem::path const& tmp) {
        return writeAll(fd, std::span<std::string_view const>(&bytes, 1), tmp);
    };
    TF_TRY(writeDurably(path, write, mode, steps));
    return {};
}

Result<> writeFileDurably(std::filesystem::path const& path, std::span<std::string_view const> pieces, unsigned mode)
{
    auto const write = [&](int fd, std::filesystem::path const& tmp) { return writeAll(fd, pieces, tmp); };
    TF_TRY(writeDurably(path, write, mode, DurableWriteSteps {}));
    return {};
}

Result<> writeFileDurably(std::filesystem::path const& path, std::span<Piece const> pieces, unsigned mode)
{
    auto const write = [&](int fd, std::filesystem::path const& tmp) { return writeMixed(fd, pieces, tmp); };
    TF_TRY(writeDurably(path, write, mode, DurableWriteSteps {}));
    return {};
}

Result<std::optional<UniqueFd>> writeFileDurablyKeepingOpen(std::filesystem::path const& path,
    std::span<Piece const> pieces, unsigned mode, std::function<bool()> const& sourcesUnchanged)
{
    auto const write = [&](int fd, std::filesystem::path const& tmp) { return writeMixed(fd, pieces, tmp); };
    return writeDurably(path, write, mode, DurableWriteSteps {}, sourcesUnchanged);
}

namespace {

template <typename WriteBody>
Result<std::optional<UniqueFd>> writeDurably(std::filesystem::path const& path, WriteBody const& write, unsigned mode,
    DurableWriteSteps const& steps, std::function<bool()> const& stillValid)
{
    // A name of its own, created exclusively: two writers of one file (two photo uploads of the same picture)
    // never write through each other's temporary file, and no file left by a crash is ever reused.
    std::string name = path.string() + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    std::filesystem::path const tmp = name;
    if (fd.get() < 0)
        return fail(Error::fromErrno("create " + tmp.string(), errno));
    auto const removeTmp = [&] { ::unlink(tmp.c_str()); };
    if (::fchmod(fd.get(), mode) != 0) {
        int const err = errno;
        removeTmp();
        return fail(Error::fromErrno("chmod " + tmp.string(), err));
    }
    if (auto written = write(fd.get(), tmp); !written) {
        removeTmp();
        return fail(std::move(written).error());
    }
    if (::fsync(fd.get()) != 0) {
        int const err = errno;
        removeTmp();
        return fail(Error::fromErrno("fsync " + tmp.string(), err));
    }
    if (stillValid && !stillValid()) {
        removeTmp();
        return std::optional<UniqueFd>();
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
    return std::optional<UniqueFd>(std::move(fd));
}

} // namespace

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

Result<> appendEntry(std::filesystem::path const& path, std::string_view entry)
{
    UniqueFd const fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return fail(Error::fromErrno("open " + path.string(), errno));
    std::string_view const pieces[] = { entry };
    return writeAll(fd.get(), pieces, path);
}

} // namespace trovefold::files

// files.h: reading files and writing them durably (a crash leaves the old or the new content, never a mix).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/core/result.h"
#include "server/core/unique_fd.h"

namespace trovefold::files {

/// Reads the whole file. Fails with NotFound when it does not exist, Plain for every other failure.
[[nodiscard]] Result<std::string> readFile(std::filesystem::path const& path);

/// A whole file mapped read-only. Reading a large file into a string costs a fresh page for every 4 KiB of it;
/// the mapping shares the kernel's cached pages instead. The file must not be shortened in place while mapped
/// (this program only ever replaces its files by rename, which leaves a mapped old file intact).
class MappedFile {
public:
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;
    ~MappedFile();

    /// Maps the file. Fails as readFile does: NotFound when it does not exist, Plain for every other failure.
    [[nodiscard]] static Result<MappedFile> open(std::filesystem::path const& path);

    [[nodiscard]] std::string_view text() const noexcept { return { static_cast<char const*>(m_data), m_size }; }

private:
    MappedFile(void* data, std::size_t size) noexcept : m_data(data), m_size(size) { }

    void* m_data = nullptr; // null for an empty file
    std::size_t m_size = 0;
};

/// Writes `bytes` to a temporary file of its own beside `path` (`path` + ".tmp-" and a unique suffix, created
/// exclusively, with `mode`), flushes it to stable storage, renames it over `path` and flushes the folder. If the
/// rename fails because an empty folder stands in the way, the folder is removed and the rename tried once more; a file
/// at `path` is never removed, so a failure leaves the last good copy in place and returns the error of the first
/// rename. The temporary file never outlives a failure. Once the rename has succeeded the write has succeeded: a
/// failing folder flush is reported on standard error only.
[[nodiscard]] Result<> writeFileDurably(
    std::filesystem::path const& path, std::string_view bytes, unsigned mode = 0600);
/// The same for a document given as consecutive pieces (written in order, never joined in memory). The pieces
/// must stay unchanged until the call returns.
[[nodiscard]] Result<> writeFileDurably(
    std::filesystem::path const& path, std::span<std::string_view const> pieces, unsigned mode = 0600);

/// A piece of a document to write: bytes in memory, or `length` bytes at `offset` of the open file `source`. A
/// file range is copied by the kernel, so a document that is mostly the previous one never passes through memory.
struct Piece {
    std::string_view bytes;
    int source = -1;
    std::uint64_t offset = 0;
    std::size_t length = 0;
};
/// writeFileDurably for a document of memory and file pieces. The files must not change until the call returns;
/// one that turns out shorter than a piece says fails the write.
[[nodiscard]] Result<> writeFileDurably(
    std::filesystem::path const& path, std::span<Piece const> pieces, unsigned mode = 0600);

/// writeFileDurably for memory and file pieces that keeps the written file open: the descriptor returned is the
/// file this call renamed into place (open for reading), whatever later takes its name. `sourcesUnchanged` is
/// asked once the pieces are written and flushed, before the rename: false abandons the write (nothing is renamed,
/// the temporary file goes) and the answer is nullopt.
[[nodiscard]] Result<std::optional<UniqueFd>> writeFileDurablyKeepingOpen(std::filesystem::path const& path,
    std::span<Piece const> pieces, unsigned mode, std::function<bool()> const& sourcesUnchanged);

/// Flushes a folder's entries (a rename inside it) to stable storage.
[[nodiscard]] Result<> syncDirectory(std::filesystem::path const& directory);

/// The steps of writeFileDurably that touch the folder, replaceable so that tests can make them fail.
struct DurableWriteSteps {
    int (*rename)(char const* from, char const* to) = ::rename; ///< 0 or -1 with errno, as rename(2)
    Result<> (*syncDirectory)(std::filesystem::path const& directory) = files::syncDirectory;
};
/// writeFileDurably with its folder steps replaced.
[[nodiscard]] Result<> writeFileDurablyWith(
    std::filesystem::path const& path, std::string_view bytes, unsigned mode, DurableWriteSteps const& steps);

/// Creates `directory` and its missing ancestors with mode 0755 (or `mode`).
[[nodiscard]] Result<> createDirectories(std::filesystem::path const& directory, unsigned mode = 0755);

/// Appends one log entry to the file at `path` (created with mode 0600). The file is opened with O_APPEND and the
/// entry handed over in one write, so entries of concurrent writers, other processes among them, stay whole.
[[nodiscard]] Result<> appendEntry(std::filesystem::path const& path, std::string_view entry);

} // namespace trovefold::files

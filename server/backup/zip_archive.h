// zip_archive.h: ZIP writing to a file and bounded reading over libzip (internal to the backup library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/result.h"
#include "server/core/unique_fd.h"

struct zip_source; // libzip's, kept out of this header

namespace trovefold::backup {

/// Writes a ZIP archive to a file; every entry is Deflate-compressed and carries the same modification time.
/// libzip writes every entry only when the archive is finished, so entries that are large come from a loader
/// that runs then, one entry at a time: the archive never needs all of its contents in memory at once.
class ZipWriter {
public:
    /// Returns an entry's bytes when the archive is written.
    using Loader = std::function<Result<std::string>()>;

    /// The archive goes to `file` (created or replaced by finish(); libzip writes a sibling first and renames it).
    ZipWriter(std::filesystem::path const& file, std::time_t modified);
    ZipWriter(ZipWriter const&) = delete;
    ZipWriter& operator=(ZipWriter const&) = delete;
    ~ZipWriter();

    /// Adds an entry that the writer keeps until finish().
    [[nodiscard]] Result<> add(std::string_view name, std::string bytes);
    /// Adds an entry of exactly `size` bytes that `load` returns during finish(); they are dropped as soon as they
    /// are compressed. A loader that fails or returns another size fails finish() with its reason.
    [[nodiscard]] Result<> addLoaded(std::string_view name, std::uint64_t size, Loader load);
    /// Writes the archive; the writer is spent afterwards.
    [[nodiscard]] Result<> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

struct ZipEntryInfo {
    std::string name;
    std::uint64_t declaredSize = 0; ///< as the archive claims; never trusted for allocation
    bool symlink = false;
    bool directory = false;
};

/// Reads an archive held in memory or in a file.
class ZipReader {
public:
    ZipReader(ZipReader const&) = delete;
    ZipReader& operator=(ZipReader const&) = delete;
    ~ZipReader();

    /// Fails (Plain) with libzip's reason when the bytes are not a readable archive (also when there are none).
    /// The bytes must outlive the reader.
    [[nodiscard]] static Result<std::unique_ptr<ZipReader>> open(std::string_view bytes);
    /// Reads the archive from an open file, which the reader owns from then on.
    [[nodiscard]] static Result<std::unique_ptr<ZipReader>> open(UniqueFd file);

    [[nodiscard]] std::vector<ZipEntryInfo> const& entries() const noexcept { return m_entries; }
    /// Index of the first entry named exactly `name`, or -1; constant time, as an import looks up every photo.
    [[nodiscard]] std::int64_t find(std::string_view name) const noexcept;

    /// Inflates entry `index`, stopping as soon as more than `cap` bytes come out, whatever the headers say.
    /// Returns the bytes read (at most cap + 1, so the caller can tell "exactly cap" from "more").
    [[nodiscard]] Result<std::string> read(std::int64_t index, std::size_t cap) const;

private:
    ZipReader() = default;
    [[nodiscard]] static Result<std::unique_ptr<ZipReader>> openSource(zip_source* source);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<ZipEntryInfo> m_entries;
    std::unordered_map<std::string_view, std::int64_t> m_index; // name -> first entry of that name
};

} // namespace trovefold::backup

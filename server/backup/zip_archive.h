// zip_archive.h: in-memory ZIP writing and bounded reading over libzip (internal to the backup library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/result.h"

namespace trovefold::backup {

/// Builds a ZIP archive in memory; every entry is Deflate-compressed and carries the same modification time.
class ZipWriter {
public:
    explicit ZipWriter(std::time_t modified);
    ZipWriter(ZipWriter const&) = delete;
    ZipWriter& operator=(ZipWriter const&) = delete;
    ~ZipWriter();

    /// Adds an entry; the bytes are copied, so the caller may drop them right away.
    [[nodiscard]] Result<> add(std::string_view name, std::string bytes);
    /// Finishes the archive and returns its bytes; the writer is spent afterwards.
    [[nodiscard]] Result<std::string> finish();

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

/// Reads an archive held in memory (the bytes must outlive the reader).
class ZipReader {
public:
    ZipReader(ZipReader const&) = delete;
    ZipReader& operator=(ZipReader const&) = delete;
    ~ZipReader();

    /// Fails (Plain) with libzip's reason when the bytes are not a readable archive (also when there are none).
    [[nodiscard]] static Result<std::unique_ptr<ZipReader>> open(std::string_view bytes);

    [[nodiscard]] std::vector<ZipEntryInfo> const& entries() const noexcept { return m_entries; }
    /// Index of the first entry named exactly `name`, or -1; constant time, as an import looks up every photo.
    [[nodiscard]] std::int64_t find(std::string_view name) const noexcept;

    /// Inflates entry `index`, stopping as soon as more than `cap` bytes come out, whatever the headers say.
    /// Returns the bytes read (at most cap + 1, so the caller can tell "exactly cap" from "more").
    [[nodiscard]] Result<std::string> read(std::int64_t index, std::size_t cap) const;

private:
    ZipReader() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<ZipEntryInfo> m_entries;
    std::unordered_map<std::string_view, std::int64_t> m_index; // name -> first entry of that name
};

} // namespace trovefold::backup

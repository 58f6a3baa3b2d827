// temporary_files.h: private scratch files for work too large for memory (backup archives being written or read).
#pragma once

#include <filesystem>
#include <string_view>

#include "server/core/result.h"
#include "server/core/unique_fd.h"

namespace trovefold::files {

/// A folder of its own (mode 0700, a name no other caller gets), removed with everything in it when the object
/// goes, on every way out of the scope that holds it.
class TemporaryFolder {
public:
    /// Creates `parent` (0755) when missing, then a new folder in it whose name starts with `prefix`.
    [[nodiscard]] static Result<TemporaryFolder> create(std::filesystem::path const& parent, std::string_view prefix);

    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) = delete;
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;
    ~TemporaryFolder();

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return m_path; }

private:
    explicit TemporaryFolder(std::filesystem::path path) : m_path(std::move(path)) { }
    std::filesystem::path m_path; // empty once moved from
};

/// Opens `path` for reading and removes its name at once: the file then lives only as long as the descriptor, so
/// nothing is left behind whichever way its reader ends, the process being killed included.
[[nodiscard]] Result<UniqueFd> openAndUnlink(std::filesystem::path const& path);

/// A new empty file in `folder` (0600) that no name refers to, for data written once and read back.
[[nodiscard]] Result<UniqueFd> createAnonymousFile(std::filesystem::path const& folder);

} // namespace trovefold::files

// fuzz_backup_import.cpp: importing a backup archive the user picked, whatever its bytes. The import runs into one
// workspace in a temporary folder; an archive that imports is followed by a local reset so every input starts from
// the same empty workspace. Any outcome but a crash, a sanitizer report or a leak is acceptable here; a leaked
// descriptor counts as one at once, rather than only once thousands of them make every later write fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "server/backup/backup_manager.h"
#include "server/data/store.h"

namespace {

struct Workspace {
    std::filesystem::path root;
    std::unique_ptr<trovefold::data::Store> store;

    Workspace()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trovefold-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root = pattern;
        auto opened = trovefold::data::Store::open(
            root / "workspace", [](std::vector<std::filesystem::path> const& paths) -> trovefold::Result<> {
                for (auto const& path : paths) {
                    std::error_code ignored;
                    std::filesystem::remove_all(path, ignored);
                }
                return {};
            });
        if (!opened)
            std::abort();
        store = std::move(*opened);
    }

    ~Workspace()
    {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

/// Descriptors the process holds now.
std::size_t openDescriptors()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        std::abort();
    std::size_t count = 0;
    while (::readdir(folder) != nullptr)
        ++count;
    ::closedir(folder);
    return count;
}

Workspace& workspace()
{
    static Workspace instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto& w = workspace();
    static std::size_t const baseline = openDescriptors();
    {
        trovefold::backup::BackupManager const manager(*w.store, "fuzz-device");
        std::string_view const archive(reinterpret_cast<char const*>(data), size);
        if (manager.importBackup(archive)) {
            if (!w.store->resetLocal("fuzz-device"))
                std::abort();
        }
    }
    // The store keeps the last state.json it wrote open, so one more than at the start is allowed.
    if (openDescriptors() > baseline + 1)
        __builtin_trap();
    return 0;
}

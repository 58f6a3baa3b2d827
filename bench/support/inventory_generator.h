// inventory_generator.h: realistic generated inventories for benchmarks (and any test that needs volume).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "server/data/store.h"

namespace trovefold::bench {

/// A normalised inventory of `itemCount` items shaped like a household: a tree of rooms, shelves and boxes with
/// things inside (one catch-all box holds about 2% of them: thousands at 100,000 items), about 60% of the items with
/// one to three photos, a few dozen tags linked to a third of the items, reminders on a few percent, a couple of
/// local-only branches, favourites, prices, notes and marked positions. The same `seed` gives the same inventory (ids
/// included).
[[nodiscard]] data::State generateInventory(std::size_t itemCount, std::uint64_t seed = 1);

/// A fresh folder for files a benchmark writes, removed with its content by the destructor. It lies under
/// $TROVEFOLD_BENCH_DIR when set (choose a disk there to measure it), else under the system's temporary folder.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;
    ~ScratchDir();

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace trovefold::bench

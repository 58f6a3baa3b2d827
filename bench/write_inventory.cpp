// write_inventory.cpp: writes a generated inventory as a data folder the server can open, for measuring
// the page against a big inventory by hand or from a script (bench/page_lists.mjs).
// Usage: write_inventory <data folder> [item count, default 100000] [seed, default 7]
#include "bench/support/inventory_generator.h"

#include "server/core/files.h"
#include "server/data/store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <data folder> [items] [seed]\n", argv[0]);
        return 2;
    }
    std::filesystem::path const root = argv[1];
    std::size_t const itemCount = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    std::uint64_t const seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 7;
    auto const state = trovefold::bench::generateInventory(itemCount, seed);
    // The server opens an existing state.json as the active workspace's store when the folder has no registry.
    if (!trovefold::files::createDirectories(root)
        || !trovefold::files::writeFileDurably(root / "state.json", trovefold::data::serializeState(state))) {
        std::fprintf(stderr, "could not write %s\n", (root / "state.json").c_str());
        return 1;
    }
    std::printf("%zu items written to %s\n", state.items.size(), (root / "state.json").c_str());
    return 0;
}

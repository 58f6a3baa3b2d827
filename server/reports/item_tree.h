// item_tree.h: the live items of a branch (or of the whole inventory) in tree order, with their location paths,
// the order every report and export lists them in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::data {
struct State;
}

namespace trovefold::reports {

/// Joins the names of a location path.
inline constexpr std::string_view PathSeparator = " / ";

struct TreeEntry {
    json::Value const* item = nullptr; ///< the record in the state the listing was made from
    std::string_view id;
    std::string_view parentId; ///< empty at the top level
    std::size_t depth = 0;     ///< 0 for the top of a section
    std::size_t section = 0;   ///< index into TreeListing::sections
    std::string path;          ///< the names of the item's ancestors joined by PathSeparator, empty at the top
};

/// One top-level branch of the listing: where its entries start and how many they are.
struct TreeSection {
    std::size_t first = 0;
    std::size_t count = 0;
};

struct TreeListing {
    std::vector<TreeEntry> entries; ///< depth first, children by lower-cased name then id
    std::vector<TreeSection> sections;
};

/// The live items below `rootId` (the root included, as a section of its own ahead of the branches of its
/// children), or of the whole inventory when `rootId` is empty (one section per top-level item). An item whose
/// parent is not live counts as top level, and items caught in a loop of parent links are listed from the
/// member whose id sorts first, so no live item is left out. Paths run from the top of the inventory. Fails
/// with "Объект не найден" (NotFound) when the root is missing, in the Trash or purged. Entries point into `state`.
[[nodiscard]] Result<TreeListing> listTree(data::State const& state, std::string_view rootId);

} // namespace trovefold::reports

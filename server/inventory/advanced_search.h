// advanced_search.h: the filter record of the search dialog and the helpers its filtering uses.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"

namespace trovefold::inventory {

struct AdvancedSearchFilters {
    std::string query; ///< trimmed, lower-cased
    bool inName = false;
    bool inNote = false;
    bool inTags = false;
    bool inPath = false;
    std::set<std::string, std::less<>> includedTagIds;
    std::set<std::string, std::less<>> excludedTagIds;
    bool tagModeAll = false; ///< "all" exactly; anything else means "any"
    bool favoriteOnly = false;
    std::string photos = "any";   ///< "any", "yes", "no"
    std::string contents = "any"; ///< "any", "yes", "no"
    bool remindersOnly = false;
    std::string sync = "any"; ///< "any", "synced", "localOnly", "mixed"
    bool withinCurrentLocation = false;
    std::string currentParentId;
    std::int64_t createdFrom = 0; ///< 0: no bound; all bounds inclusive
    std::int64_t createdTo = 0;
    std::int64_t modifiedFrom = 0;
    std::int64_t modifiedTo = 0;
    bool includeTrash = false;
};

/// Reads the request object with the value coercions; unknown values fall back to the defaults.
[[nodiscard]] AdvancedSearchFilters parseAdvancedSearchFilters(json::Value const& request);
/// The texts of an array's elements, empty ones left out; the empty set for anything that is not an array.
[[nodiscard]] std::set<std::string, std::less<>> stringSet(json::Value const& value);
/// True when every token occurs in `text` as a substring.
[[nodiscard]] bool containsAllTokens(std::string_view text, std::vector<std::string> const& tokens);

} // namespace trovefold::inventory

// advanced_search.cpp: the search dialog's filtered list over the whole inventory, and the favourites view.
#include "server/inventory/advanced_search.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"
#include "server/inventory/inventory_index.h"

namespace trovefold::inventory {

namespace {

std::string oneOf(json::Value const& value, std::initializer_list<std::string_view> allowed)
{
    std::string text = stringVal(value);
    for (std::string_view const candidate : allowed) {
        if (text == candidate)
            return text;
    }
    return "any";
}

std::vector<std::string> tokensOf(std::string_view query)
{
    std::vector<std::string> tokens;
    std::size_t index = 0;
    std::string current;
    while (index < query.size()) {
        std::size_t const start = index;
        char32_t const codePoint = text::decodeNext(query, index);
        if (text::isSpace(codePoint)) {
            if (!current.empty())
                tokens.push_back(std::move(current));
            current.clear();
        } else {
            current.append(query.substr(start, index - start));
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

// Ancestors from `parent` up, root first, walked through non-purged items with a loop guard.
std::vector<Slot> pathSlots(StateIndex const& index, Slot parent)
{
    std::vector<Slot> path;
    std::unordered_set<Slot> seen;
    while (parent != TopSlot && index.isItem(parent) && seen.insert(parent).second) {
        path.push_back(parent);
        parent = index.parents[parent];
    }
    std::reverse(path.begin(), path.end());
    return path;
}

bool isDescendantOf(StateIndex const& index, Slot slot, std::string_view ancestor)
{
    std::unordered_set<Slot> seen { slot };
    Slot current = index.parents[slot];
    while (current != TopSlot && seen.insert(current).second) {
        if (index.ids[current] == ancestor)
            return true;
        if (!index.isItem(current))
            return false;
        current = index.parents[current];
    }
    return false;
}

bool passesChoice(std::string_view choice, bool has)
{
    return choice == "any" || (choice == "yes" && has) || (choice == "no" && !has);
}

bool hasTag(std::vector<json::Value const*> const& tags, std::string_view tagId)
{
    return std::any_of(
        tags.begin(), tags.end(), [&](json::Value const* tag) { return tag->get("id").text() == tagId; });
}

/// One run of the search over one index: the filters, and what items below one parent share (the path's word
/// bits and breadcrumbs, made once per parent, not once per item).
class SearchRun {
public:
    SearchRun(StateIndex const& index, AdvancedSearchFilters const& filters)
        : m_index(index)
        , m_filters(filters)
        , m_tokens(tokensOf(filters.query))
    {
        // The path's names are joined by " › " and a token holds no blank, so a token is in the path exactly when
        // it is in one of the names, unless it holds the separator's arrow itself; one bit per token.
        m_masksAnswerPaths = m_tokens.size() <= 64 && std::ranges::none_of(m_tokens, [](std::string const& token) {
            return token.find("\u203A") != std::string::npos;
        });
        // A token holds no white space and the tag names are joined by blanks, so a token is in an item's tag text
        // exactly when one of its tags' names holds it: the tags that can match are known before any item.
        if (m_filters.inTags) {
            for (std::string const& token : m_tokens) {
                auto& tagIds = m_tagsWithToken.emplace_back();
                for (auto const& [tagId, lowerName] : m_index.tagLowerNames) {
                    if (lowerName.find(token) != std::string::npos)
                        tagIds.insert(tagId);
                }
            }
        }
        markTextMatches();
    }

    /// The search's modification time of item `slot` when it passes every filter. Every filter must pass, so
    /// their order changes no answer: what the item's own facts decide comes first, and the tables of attached
    /// records are consulted only for the items still in the running.
    [[nodiscard]] std::optional<std::int64_t> matches(Slot slot)
    {
        node::Flags const flags = m_index.flags[slot];
        if ((flags & node::Item) == 0 || ((flags & node::Deleted) != 0 && !m_filters.includeTrash)
            || (m_filters.favoriteOnly && (flags & node::Favorite) == 0) || !passesIndexedFlags(slot))
            return std::nullopt;
        ItemFacts const& facts = m_index.facts[slot];
        if (!passesCreatedFilter(facts) || !containsTokens(slot, facts))
            return std::nullopt;
        std::int64_t const modified = m_index.searchModified[slot];
        if ((m_filters.modifiedFrom != 0 && modified < m_filters.modifiedFrom)
            || (m_filters.modifiedTo != 0 && modified > m_filters.modifiedTo) || !passesTagFilters(slot)
            || (m_filters.withinCurrentLocation && !m_filters.currentParentId.empty()
                && !isDescendantOf(m_index, slot, m_filters.currentParentId)))
            return std::nullopt;
        return modified;
    }

    /// The ancestors' names of items below `parent`, one array shared by every hit there (a copy is O(1)).
    json::Value const& breadcrumbs(Slot parent)
    {
        auto const [entry, inserted] = m_breadcrumbs.try_emplace(parent);
        if (inserted) {
            json::Array names;
            for (Slot const ancestor : pathSlots(m_index, parent))
                names.push_back(json::Value(m_index.facts[ancestor].name));
            entry->second = json::Value(std::move(names));
        }
        return entry->second;
    }

private:
    bool passesCreatedFilter(ItemFacts const& facts) const
    {
        if (m_filters.createdFrom == 0 && m_filters.createdTo == 0)
            return true;
        std::int64_t const created = facts.createdAt;
        return !((m_filters.createdFrom != 0 && created < m_filters.createdFrom)
            || (m_filters.createdTo != 0 && created > m_filters.createdTo));
    }

    bool passesIndexedFlags(Slot slot) const
    {
        if (m_filters.photos != "any" && !passesChoice(m_filters.photos, m_index.has(slot, node::WithPhotos)))
            return false;
        bool const deleted = m_index.isDeleted(slot);
        if (m_filters.contents != "any") {
            bool const hasChildren = !(deleted ? m_index.trashChildren : m_index.liveChildren)[slot].empty();
            if (!passesChoice(m_filters.contents, hasChildren))
                return false;
        }
        if (m_filters.remindersOnly && !m_index.has(slot, node::WithReminder))
            return false;
        if (m_filters.sync == "any")
            return true;
        bool const localOnly = m_index.has(slot, node::LocalOnly);
        bool const excludedBelow = m_index.has(slot, node::HasExcludedDescendant);
        return !((m_filters.sync == "localOnly" && !localOnly)
            || (m_filters.sync == "synced" && (deleted || localOnly || excludedBelow))
            || (m_filters.sync == "mixed" && (!excludedBelow || localOnly)));
    }

    bool passesTagFilters(Slot slot) const
    {
        if (m_filters.includedTagIds.empty() && m_filters.excludedTagIds.empty())
            return true;
        auto const& tags = m_index.tagsOf(slot);
        if (!m_filters.includedTagIds.empty()) {
            auto const test = [&](std::string const& tagId) { return hasTag(tags, tagId); };
            bool const ok = m_filters.tagModeAll
                ? std::all_of(m_filters.includedTagIds.begin(), m_filters.includedTagIds.end(), test)
                : std::any_of(m_filters.includedTagIds.begin(), m_filters.includedTagIds.end(), test);
            if (!ok)
                return false;
        }
        return std::none_of(tags.begin(), tags.end(),
            [&](json::Value const* tag) { return m_filters.excludedTagIds.contains(tag->get("id").text()); });
    }

    /// Bit k of m_textMasks[slot] is set when token k is in the item's lower-cased name (when searching names) or
    /// note (when searching notes). One pass of findText over the index's search buffer per token finds them all,
    /// instead of a search in every item's own strings. Tokens with a NUL byte could match across the buffer's
    /// separators; they, and more tokens than a mask holds, leave the masks empty and each item is searched alone.
    void markTextMatches()
    {
        if ((!m_filters.inName && !m_filters.inNote) || m_tokens.empty() || m_tokens.size() > 64
            || std::ranges::any_of(m_tokens, [](std::string const& token) { return token.find('\0') != token.npos; }))
            return;
        StateIndex::SearchText const& search = m_index.searchText;
        std::string_view const all = search.text;
        m_textMasks.assign(m_index.size(), 0);
        for (std::size_t k = 0; k < m_tokens.size(); ++k) {
            std::uint64_t const bit = std::uint64_t { 1 } << k;
            for (std::size_t at = findText(all, m_tokens[k]); at != std::string_view::npos;) {
                auto const next = std::upper_bound(search.starts.begin(), search.starts.end(), at);
                std::size_t const entry = static_cast<std::size_t>(next - search.starts.begin()) - 1;
                std::size_t const end = next == search.starts.end() ? all.size() : *next;
                Slot const slot = search.slots[entry];
                // The entry is "name\0note\0"; a token holds no NUL, so a match lies within one of them.
                std::size_t const noteStart
                    = slot == NoSlot ? end : search.starts[entry] + m_index.facts[slot].lowerName.size() + 1;
                bool const inName = at < noteStart;
                if (slot != NoSlot && (inName ? m_filters.inName : m_filters.inNote)) {
                    m_textMasks[slot] |= bit;
                    at = findText(all, m_tokens[k], end);
                } else {
                    at = findText(all, m_tokens[k], inName ? noteStart : end);
                }
            }
        }
        m_textMasked = true;
    }

    bool containsTokens(Slot slot, ItemFacts const& facts)
    {
        std::uint64_t const textMask = m_textMasked ? m_textMasks[slot] : 0;
        for (std::size_t k = 0; k < m_tokens.size(); ++k) {
            std::string const& token = m_tokens[k];
            if ((textMask >> k & 1) != 0
                || (!m_textMasked
                    && ((m_filters.inName && facts.lowerName.find(token) != std::string::npos)
                        || (m_filters.inNote && facts.lowerNote.find(token) != std::string::npos)))
                || (m_filters.inTags && hasTagWithToken(slot, m_tagsWithToken[k]))
                || (m_filters.inPath && inPath(m_index.parents[slot], k)))
                continue;
            return false;
        }
        return true;
    }

    bool inPath(Slot parent, std::size_t token)
    {
        if (m_masksAnswerPaths)
            return (pathMask(parent) >> token & 1) != 0;
        return pathText(parent).find(m_tokens[token]) != std::string::npos;
    }

    bool hasTagWithToken(Slot slot, std::unordered_set<std::string_view> const& tagIds) const
    {
        if (tagIds.empty())
            return false;
        auto const& tags = m_index.tagsOf(slot);
        return std::any_of(
            tags.begin(), tags.end(), [&](json::Value const* tag) { return tagIds.contains(tag->get("id").text()); });
    }

    /// Bit k is set when token k is in the lower-cased name of `parent` or of one of its ancestors. Each parent's
    /// mask is its own parent's mask and its name's bits, so a mask costs one step per parent not seen before
    /// rather than one per ancestor. A chain that comes back to itself is walked item by item.
    std::uint64_t pathMask(Slot parent)
    {
        if (m_pathMaskKnown.empty()) {
            m_pathMaskKnown.assign(m_index.size(), false);
            m_pathMasks.assign(m_index.size(), 0);
        }
        if (m_pathMaskKnown[parent])
            return m_pathMasks[parent];
        // The ancestors whose mask is not known yet, nearest first, up to a known one, the top or a missing item.
        m_chain.clear();
        std::unordered_set<Slot> deepChain; // only for chains deeper than shelves and boxes go
        std::uint64_t mask = 0;
        for (Slot current = parent; current != TopSlot;) {
            if (m_pathMaskKnown[current]) {
                mask = m_pathMasks[current];
                break;
            }
            if (!m_index.isItem(current))
                break;
            bool looped = false;
            if (m_chain.size() < 64) {
                looped = std::ranges::find(m_chain, current) != m_chain.end();
            } else {
                if (deepChain.empty())
                    deepChain.insert(m_chain.begin(), m_chain.end());
                looped = !deepChain.insert(current).second;
            }
            if (looped)
                return loopedPathMask(parent);
            m_chain.push_back(current);
            current = m_index.parents[current];
        }
        for (auto link = m_chain.rbegin(); link != m_chain.rend(); ++link) {
            mask |= tokenBits(m_index.facts[*link].lowerName);
            m_pathMasks[*link] = mask;
            m_pathMaskKnown[*link] = true;
        }
        return mask;
    }

    std::uint64_t loopedPathMask(Slot parent)
    {
        std::uint64_t mask = 0;
        for (Slot const ancestor : pathSlots(m_index, parent))
            mask |= tokenBits(m_index.facts[ancestor].lowerName);
        m_pathMasks[parent] = mask;
        m_pathMaskKnown[parent] = true;
        return mask;
    }

    std::uint64_t tokenBits(std::string_view lowerName) const
    {
        std::uint64_t bits = 0;
        for (std::size_t k = 0; k < m_tokens.size(); ++k) {
            if (lowerName.find(m_tokens[k]) != std::string_view::npos)
                bits |= std::uint64_t { 1 } << k;
        }
        return bits;
    }

    /// The path as the page shows it, for the rare words the masks cannot answer for.
    std::string const& pathText(Slot parent)
    {
        auto const [entry, inserted] = m_pathTexts.try_emplace(parent);
        if (inserted) {
            for (Slot const ancestor : pathSlots(m_index, parent)) {
                if (!entry->second.empty())
                    entry->second += " \u203A ";
                entry->second += m_index.facts[ancestor].lowerName;
            }
        }
        return entry->second;
    }

    StateIndex const& m_index;
    AdvancedSearchFilters const& m_filters;
    std::vector<std::string> const m_tokens;
    std::vector<std::unordered_set<std::string_view>> m_tagsWithToken; // per token, when searching in tags
    std::unordered_map<Slot, std::string> m_pathTexts;
    std::vector<std::uint64_t> m_pathMasks; // per slot, once m_pathMaskKnown says so
    std::vector<bool> m_pathMaskKnown;      // sized on the first mask asked for
    std::vector<Slot> m_chain;              // reused by every pathMask
    bool m_masksAnswerPaths = false;
    std::vector<std::uint64_t> m_textMasks; // per slot, when m_textMasked
    bool m_textMasked = false;
    std::unordered_map<Slot, json::Value> m_breadcrumbs;
};

struct Hit {
    Slot slot;
    std::int64_t modified;
};

} // namespace

std::set<std::string, std::less<>> stringSet(json::Value const& value)
{
    std::set<std::string, std::less<>> out;
    if (!value.isArray())
        return out;
    for (json::Value const& element : value.array()) {
        std::string text = stringVal(element);
        if (!text.empty())
            out.insert(std::move(text));
    }
    return out;
}

bool containsAllTokens(std::string_view text, std::vector<std::string> const& tokens)
{
    return std::all_of(tokens.begin(), tokens.end(),
        [&](std::string const& token) { return text.find(token) != std::string_view::npos; });
}

AdvancedSearchFilters parseAdvancedSearchFilters(json::Value const& request)
{
    AdvancedSearchFilters filters;
    filters.query = text::toLower(text::trim(stringVal(request.get("query"))));
    filters.inName = boolVal(request.get("inName"));
    filters.inNote = boolVal(request.get("inNote"));
    filters.inTags = boolVal(request.get("inTags"));
    filters.inPath = boolVal(request.get("inPath"));
    filters.includedTagIds = stringSet(request.get("includedTagIds"));
    filters.excludedTagIds = stringSet(request.get("excludedTagIds"));
    filters.tagModeAll = stringVal(request.get("tagMode")) == "all";
    filters.favoriteOnly = boolVal(request.get("favoriteOnly"));
    filters.photos = oneOf(request.get("photos"), { "yes", "no" });
    filters.contents = oneOf(request.get("contents"), { "yes", "no" });
    filters.remindersOnly = boolVal(request.get("remindersOnly"));
    filters.sync = oneOf(request.get("sync"), { "synced", "localOnly", "mixed" });
    filters.withinCurrentLocation = boolVal(request.get("withinCurrentLocation"));
    filters.currentParentId = stringVal(request.get("currentParentId"));
    filters.createdFrom = int64Val(request.get("createdFrom"));
    filters.createdTo = int64Val(request.get("createdTo"));
    filters.modifiedFrom = int64Val(request.get("modifiedFrom"));
    filters.modifiedTo = int64Val(request.get("modifiedTo"));
    filters.includeTrash = boolVal(request.get("includeTrash"));
    return filters;
}

namespace {

/// The hits of one search, newest effective change first, with what their answer entries need.
struct SearchResult {
    std::shared_ptr<StateIndex const> index;
    std::vector<Hit> hits;
};

SearchResult findHits(std::shared_ptr<StateIndex const> index, SearchRun& run)
{
    SearchResult result { std::move(index), {} };
    StateIndex const& tables = *result.index;
    for (Slot slot = 0; slot < tables.size(); ++slot) {
        if (auto const modified = run.matches(slot))
            result.hits.push_back(Hit { slot, *modified });
    }
    std::sort(result.hits.begin(), result.hits.end(), [&](Hit const& a, Hit const& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        std::string const& left = tables.facts[a.slot].lowerName;
        std::string const& right = tables.facts[b.slot].lowerName;
        if (left != right)
            return left < right;
        return tables.ids[a.slot] < tables.ids[b.slot];
    });
    return result;
}

/// What the answer adds to a hit's record, in byte order of the keys as withMembers() wants them; without an
/// available photo the record's own "primaryPhotoId" is left out.
void hitMembers(std::vector<json::Member>& added, StateIndex const& index, PhotoFiles::Look const& files,
    Hit const& hit, SearchRun& run)
{
    Slot const slot = hit.slot;
    std::int64_t descendants = 0;
    if (!index.isDeleted(slot)) {
        descendants = index.liveDescendants[slot];
    } else {
        for (Slot const child : index.liveChildren[slot])
            descendants += index.liveDescendants[child] + 1;
    }
    auto const& photos = index.photosOf(slot);
    json::Value const* primary = nullptr;
    for (PhotoFacts const* photo : photos) {
        if (files.exists(*photo)) {
            primary = photo->id;
            break;
        }
    }
    bool const localOnly = index.has(slot, node::LocalOnly);
    added.clear();
    added.push_back({ "breadcrumbNames", run.breadcrumbs(index.parents[slot]) });
    added.push_back({ "descendantCount", json::Value::integer(descendants) });
    added.push_back(
        { "directChildCount", json::Value::integer(static_cast<std::int64_t>(index.liveChildren[slot].size())) });
    added.push_back({ "hasExcludedDescendant", index.has(slot, node::HasExcludedDescendant) && !localOnly });
    added.push_back({ "localOnly", localOnly });
    added.push_back({ "modifiedAtMillis", json::Value::integer(hit.modified) });
    added.push_back({ "photoCount", json::Value::integer(static_cast<std::int64_t>(photos.size())) });
    if (primary != nullptr)
        added.push_back({ "primaryPhotoId", *primary });
    added.push_back({ "tags", tagList(index.tagsOf(slot)) });
    added.push_back({ "trashedAncestor", hasTrashedAncestor(index, slot) });
}

} // namespace

json::Array Inventory::advancedSearch(json::Value const& request) const
{
    AdvancedSearchFilters const filters = parseAdvancedSearchFilters(request);
    auto index = indexFor(m_store.snapshot());
    SearchRun run(*index, filters);
    SearchResult const result = findHits(std::move(index), run);
    PhotoFiles::Look const files = m_photoFiles.look();
    json::Array out;
    out.reserve(result.hits.size());
    std::vector<json::Member> added;
    for (Hit const& hit : result.hits) {
        hitMembers(added, *result.index, files, hit, run);
        out.push_back(withMembers(result.index->facts[hit.slot].record, added, "primaryPhotoId"));
    }
    return out;
}

std::string Inventory::advancedSearchText(json::Value const& request) const
{
    AdvancedSearchFilters const filters = parseAdvancedSearchFilters(request);
    auto index = indexFor(m_store.snapshot());
    SearchRun run(*index, filters);
    SearchResult const result = findHits(std::move(index), run);
    std::string out = "{\"items\":[";
    out.reserve(16 + result.hits.size() * AnswerEntryBytes);
    PhotoFiles::Look const files = m_photoFiles.look();
    std::vector<json::Member> added;
    for (Hit const& hit : result.hits) {
        if (out.back() != '[')
            out.push_back(',');
        hitMembers(added, *result.index, files, hit, run);
        appendWithMembers(out, result.index->facts[hit.slot].record, added, "primaryPhotoId");
    }
    out.append("]}");
    return out;
}

json::Array Inventory::favorites(ListOptions const& options) const
{
    json::Value request = json::Value::newObject();
    request.set("favoriteOnly", true);
    json::Array list = advancedSearch(request);
    auto const state = m_store.snapshot();
    auto const index = indexFor(state);
    // The "updated" key of the listed items, from the index (the sort would otherwise walk the whole inventory).
    EffectiveTimes effective;
    if (detail::resolveMode(options.sortMode) == "updated") {
        for (json::Value const& item : list) {
            std::string_view const id = item.get("id").text();
            Slot const slot = index->slotOf(id);
            if (slot != NoSlot && index->isItem(slot))
                effective.emplace(std::string(id), index->effectiveUpdated[slot]);
        }
    }
    sortInventoryObjectsWithEffective(list, state->items, &effective, options);
    return list;
}

} // namespace trovefold::inventory

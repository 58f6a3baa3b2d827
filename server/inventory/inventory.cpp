// inventory.cpp: the item lifecycle: create, edit, move, put in the Trash and restore.
#include "server/inventory/inventory.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/inventory_index.h"
#include "server/inventory/new_records.h"
#include "server/inventory/stamping.h"

namespace trovefold::inventory {

namespace {

using data::State;

json::Value const* findItem(State const& state, std::string_view id)
{
    auto const found = state.items.find(id);
    return found == state.items.end() ? nullptr : &found->second;
}

bool isLiveItem(State const& state, std::string_view id)
{
    json::Value const* item = findItem(state, id);
    return item != nullptr && !boolVal(item->get("deleted")) && !boolVal(item->get("purged"));
}

// Calls `visit` with each id on the parent chain of `start` (itself excluded), nearest first, up to the top, an id
// that is no item, or where the chain loops back; stops as soon as `visit` returns true, and says whether it did.
template <typename Visit> bool walkParentChain(State const& state, std::string_view start, Visit const& visit)
{
    std::unordered_set<std::string_view> seen { start };
    json::Value const* current = findItem(state, start);
    while (current != nullptr) {
        std::string_view const parent = current->get("parentId").text();
        if (parent.empty() || !seen.insert(parent).second)
            return false;
        if (visit(parent))
            return true;
        current = findItem(state, parent);
    }
    return false;
}

// True when `candidate` lies below `ancestor`; the candidate itself does not count.
bool isBelow(State const& state, std::string_view candidate, std::string_view ancestor)
{
    return walkParentChain(state, candidate, [&](std::string_view parent) { return parent == ancestor; });
}

// The ids on the parent chain of `start`: an item lies below `ancestor` exactly when `ancestor` is in this set.
std::unordered_set<std::string_view> ancestorsOf(State const& state, std::string_view start)
{
    std::unordered_set<std::string_view> ancestors;
    walkParentChain(state, start, [&](std::string_view parent) {
        ancestors.insert(parent);
        return false;
    });
    return ancestors;
}

// The item and every item whose parent chain leads to it, each once, in breadth-first order.
std::vector<std::string> branchOf(State const& state, std::string_view root)
{
    std::vector<data::ParentLink> links;
    links.reserve(state.items.size());
    for (auto const& [id, item] : state.items)
        links.push_back({ id, item.get("parentId").text() });
    std::string_view const roots[] = { root };
    std::vector<std::string> branch;
    for (std::string_view const id : data::branchesBelow(roots, links))
        branch.emplace_back(id);
    return branch;
}

void clearPosition(json::Value& item)
{
    item.set("positionParentId", nullptr);
    item.set("positionX", nullptr);
    item.set("positionY", nullptr);
}

json::Value nullableText(std::string_view text) { return text.empty() ? json::Value() : json::Value(text); }

json::Value priceValue(std::optional<std::int64_t> const& price)
{
    return price ? json::Value::integer(*price) : json::Value();
}

// The position given by the page, or nullopt when it is not acceptable for `parent`.
std::optional<std::pair<double, double>> acceptedPosition(json::Value const& input, std::string_view parent)
{
    json::Value const x = floatingValue(input.get("positionX"));
    json::Value const y = floatingValue(input.get("positionY"));
    std::optional<double> const px = numberAsDouble(x);
    std::optional<double> const py = numberAsDouble(y);
    std::string const positionParent = stringVal(input.get("positionParentId"));
    if (!px || !py || positionParent.empty() || positionParent != parent)
        return std::nullopt;
    if (!(*px >= 0.0 && *px <= 1.0 && *py >= 0.0 && *py <= 1.0))
        return std::nullopt;
    return std::pair { *px, *py };
}

// True when an ancestor of `start` (itself included) carries an active exclusion.
bool insideExcludedBranch(State const& state, std::string_view start)
{
    auto const excludedItem = [&state](std::string_view id) {
        auto const exclusion = state.exclusions.find(id);
        return state.items.contains(id) && exclusion != state.exclusions.end()
            && boolVal(exclusion->second.get("excluded"));
    };
    return excludedItem(start) || walkParentChain(state, start, excludedItem);
}

/// The fields an edit sets, from the request where it names them and from the stored item where it does not.
struct ItemEdit {
    std::string name;
    std::string note;
    json::Value price;
    std::int64_t quantity = 1;
    std::string parentId;
};

Result<ItemEdit> readItemEdit(json::Value const& input, json::Value const& current)
{
    ItemEdit edit;
    edit.name = std::string(text::trim(stringVal(input.get("name"))));
    if (edit.name.empty())
        edit.name = current.get("name").text();
    if (edit.name.empty())
        return fail(EnterItemNameMessage);
    edit.note = input.has("note") ? std::string(text::trim(stringVal(input.get("note"))))
                                  : std::string(current.get("note").text());
    TF_TRY(data::validateItemText(edit.name, edit.note));
    edit.price = current.get("purchasePriceMinor");
    if (input.has("purchasePriceMinor"))
        edit.price = priceValue(TF_TRY(data::parsePurchasePriceMinor(input.get("purchasePriceMinor"))));
    edit.quantity = int64Val(current.get("quantity"));
    if (input.has("quantity"))
        edit.quantity = TF_TRY(data::parseItemQuantity(input.get("quantity")));
    else if (edit.quantity <= 0)
        edit.quantity = 1;
    edit.parentId = current.get("parentId").text();
    if (input.has("parentId"))
        edit.parentId = stringVal(input.get("parentId"));
    return edit;
}

/// A position the request gives is set (it must be valid for the item's parent); an explicit null clears it.
Result<> applyPosition(json::Value& item, json::Value const& input, std::string_view parentId)
{
    if (input.has("positionX")) {
        auto const position = acceptedPosition(input, parentId);
        if (!position)
            return fail(BadPositionMessage);
        item.set("positionParentId", json::Value(parentId));
        item.set("positionX", json::Value::floating(position->first));
        item.set("positionY", json::Value::floating(position->second));
    } else if (json::Value const* p = input.find("positionParentId"); p != nullptr && p->isNull()) {
        clearPosition(item);
    }
    return {};
}

/// Marks the branch at `rootId` as kept on this computer or synchronised. Whoever marked it keeps owning the
/// mark when it is lifted.
void setExclusion(State& state, std::string const& rootId, bool excluded, std::int64_t now, std::int64_t stamp,
    std::string const& deviceId)
{
    std::string owner = deviceId;
    auto const existing = state.exclusions.find(rootId);
    if (!excluded && existing != state.exclusions.end())
        owner = stringVal(existing->second.get("ownerDeviceId"));
    json::Value exclusion = json::Value::newObject();
    exclusion.set("rootId", json::Value(rootId));
    exclusion.set("excluded", excluded);
    exclusion.set("ownerDeviceId", json::Value(owner));
    setRevision(exclusion, now, stamp, deviceId);
    state.exclusions[rootId] = data::normalizeExclusion(exclusion);
}

} // namespace

json::Value newItemRecord(NewItem const& input, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    // Every field the normaliser owns is written here in its normal form, in one allocation: an import makes a
    // hundred thousand of these, and running the normaliser over each took a sixth of its time. The inventory
    // tests hold this record to normalizeItem, which must give it back unchanged.
    std::vector<json::Member> members;
    members.reserve(31);
    auto const add = [&members](std::string_view key, json::Value value) {
        members.push_back({ json::Key(key), std::move(value) });
    };
    add("id", json::Value(input.id));
    add("name", json::Value(input.name));
    add("note", json::Value(input.note));
    add("searchText", json::Value(data::normalizedSearch(input.name, input.note)));
    add("parentId", nullableText(input.parentId));
    add("favorite", json::Value(input.favorite));
    add("purchasePriceMinor", priceValue(input.purchasePriceMinor));
    add("quantity", json::Value::integer(input.quantity));
    add("customCodes", json::Value::newArray());
    for (std::string_view const flag : { "deleted", "purged", "reminder" })
        add(flag, json::Value(false));
    for (std::string_view const key : { "deletedAtMillis", "imageHash", "legacyDataJson", "positionParentId",
             "positionX", "positionY", "legacyDateCreated", "legacyDateUpdated", "legacyDateActive", "legacyDateRemind",
             "legacyRowChanged", "legacyImageChanged" })
        add(key, json::Value());
    add("createdAtMillis", json::Value::integer(now));
    add("updatedAtMillis", json::Value::integer(now));
    add("revisionCounter", json::Value::integer(stamp));
    add("revisionDeviceId", json::Value(deviceId));
    return json::Value::objectOf(members);
}

Inventory::Inventory(data::Store& store, std::string deviceId, PhotoQualityProvider photoQualityProvider)
    : m_store(store)
    , m_deviceId(std::move(deviceId))
    , m_photoQuality(std::move(photoQualityProvider))
    , m_photoFiles(store)
{
}

Inventory::~Inventory() = default;

std::shared_ptr<StateIndex const> Inventory::indexFor(std::shared_ptr<data::State const> const& state) const
{
    {
        std::unique_lock lock(m_indexMutex);
        // The warm-up is building the index a reader wants almost every time; two builds would each take twice
        // as long on a busy machine.
        m_indexBuilt.wait(lock, [this] { return !m_warming; });
        if (m_index && m_index->state == state)
            return m_index;
        // Only this cache holds the index, and handing out a copy needs the lock: no reader can see the patch.
        if (m_index && m_index.use_count() == 1) {
            if (patchStateIndex(*m_index, state))
                return m_index;
            m_index.reset();
        }
    }
    // Built outside the lock so a slow build never blocks readers of the cached version.
    auto index = buildStateIndex(state);
    std::lock_guard const lock(m_indexMutex);
    m_index = index;
    return index;
}

void Inventory::startWarmUp()
{
    if (m_warmUp.joinable())
        return;
    m_warmUp = std::jthread([this](std::stop_token const& stop) {
        // Nothing may escape the thread (it would end the process): a warm-up that runs out of memory leaves the
        // index to the first reader, which is released from waiting for it.
        try {
            warmUp(stop);
        } catch (...) {
            {
                std::lock_guard const lock(m_indexMutex);
                m_warming = false;
            }
            m_indexBuilt.notify_all();
        }
    });
}

void Inventory::warmUp(std::stop_token const& stop)
{
    auto const state = m_store.snapshot();
    bool build = false;
    {
        std::lock_guard const lock(m_indexMutex);
        build = !m_index; // else a reader was quicker
        m_warming = build;
    }
    if (build) {
        auto index = buildStateIndex(state, stop);
        {
            std::lock_guard const lock(m_indexMutex);
            if (index && !m_index)
                m_index = std::move(index); // moved, so the cache is the only holder and can be patched in place
            m_warming = false;
        }
        m_indexBuilt.notify_all();
    }
    if (!stop.stop_requested())
        m_store.warmTextCache(stop);
}

Result<json::Value> Inventory::create(json::Value const& input)
{
    std::string const name(text::trim(stringVal(input.get("name"))));
    if (name.empty())
        return fail(EnterItemNameMessage);
    std::string const note(text::trim(stringVal(input.get("note"))));
    TF_TRY(data::validateItemText(name, note));
    auto const price = TF_TRY(data::parsePurchasePriceMinor(input.get("purchasePriceMinor")));
    auto const quantity = TF_TRY(data::parseItemQuantity(input.get("quantity")));
    std::string const parentId = stringVal(input.get("parentId"));
    if (!parentId.empty() && !isLiveItem(*m_store.snapshot(), parentId))
        return fail(ParentNotFoundMessage);

    std::string const id = newId();
    std::int64_t const now = nowMillis();
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        // Checked again under the lock: the parent may have gone to the Trash since the snapshot.
        if (!parentId.empty() && !isLiveItem(state, parentId))
            return fail(ParentNotFoundMessage);
        std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
        NewItem const item { id, name, note, parentId, price, quantity, boolVal(input.get("favorite")) };
        state.items[id] = newItemRecord(item, now, stamp, m_deviceId);
        return {};
    }));
    return detail(id);
}

Result<json::Value> Inventory::update(std::string_view id, json::Value const& input)
{
    json::Value const* found = findItem(*m_store.snapshot(), id);
    if (found == nullptr || boolVal(found->get("purged")))
        return fail(ItemNotFoundMessage);
    ItemEdit const edit = TF_TRY(readItemEdit(input, *found));
    if (edit.parentId == id)
        return fail(SelfParentMessage);

    std::string const key(id);
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        // Every structural check runs against the live state: two moves racing past a snapshot check could
        // otherwise close a loop in the tree.
        json::Value const* live = findItem(state, key);
        if (live == nullptr || boolVal(live->get("purged")))
            return fail(ItemNotFoundMessage);
        // Only a new parent is checked: an item in the Trash, or restored alone under a parent still there, keeps
        // the parent it has and stays editable.
        bool const moved = edit.parentId != live->get("parentId").text();
        if (!edit.parentId.empty() && moved) {
            if (isBelow(state, edit.parentId, key))
                return fail(IntoDescendantMessage);
            if (!isLiveItem(state, edit.parentId))
                return fail(ParentNotFoundMessage);
        }
        json::Value item = *live;
        item.set("name", json::Value(edit.name));
        item.set("note", json::Value(edit.note));
        item.set("purchasePriceMinor", edit.price);
        item.set("quantity", json::Value::integer(edit.quantity));
        item.set("searchText", json::Value(data::normalizedSearch(edit.name, edit.note)));
        item.set("parentId", nullableText(edit.parentId));
        if (input.has("favorite"))
            item.set("favorite", boolVal(input.get("favorite")));
        if (moved)
            clearPosition(item);
        if (auto placed = applyPosition(item, input, edit.parentId); !placed)
            return placed;
        bool const changeLocal = input.has("localOnly");
        bool const want = boolVal(input.get("localOnly"));
        if (changeLocal && !want && insideExcludedBranch(state, edit.parentId))
            return fail(ParentLocalOnlyMessage);

        std::int64_t const now = nowMillis();
        std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
        state.items[key] = stampedItem(std::move(item), now, stamp, m_deviceId);
        if (changeLocal)
            setExclusion(state, key, want, now, data::Store::nextRevisionLocked(state, stamp), m_deviceId);
        return {};
    }));
    return detail(id);
}

Result<std::int64_t> Inventory::moveItems(std::vector<std::string> const& ids, std::string_view target)
{
    std::vector<std::string> selected;
    std::set<std::string, std::less<>> distinct;
    for (std::string const& raw : ids) {
        std::string id(text::trim(raw));
        if (!id.empty() && distinct.insert(id).second)
            selected.push_back(std::move(id));
    }
    if (selected.empty())
        return fail(NothingSelectedMessage);
    std::string const to(target);
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        if (!to.empty() && !isLiveItem(state, to))
            return fail(ParentNotFoundMessage);
        // One walk up from the target and one from each selected item (ids x depth), not a walk per pair: a
        // 256 KiB body holds thousands of ids, and these checks run under the store's write lock.
        std::unordered_set<std::string_view> const targetAncestors = ancestorsOf(state, to);
        std::unordered_set<std::string_view> const selection(selected.begin(), selected.end());
        std::unordered_set<std::string_view> withSelectedDescendant;
        for (std::string const& id : selected) {
            for (std::string_view const ancestor : ancestorsOf(state, id))
                if (selection.contains(ancestor))
                    withSelectedDescendant.insert(ancestor);
        }
        for (std::string const& id : selected) {
            if (!isLiveItem(state, id))
                return fail(ItemNotFoundMessage);
            if (id == to)
                return fail(SelfParentMessage);
            if (targetAncestors.contains(id))
                return fail(IntoDescendantMessage);
            if (withSelectedDescendant.contains(id))
                return fail(NestedSelectionMessage);
        }
        std::int64_t stamp = 0;
        for (std::string const& id : selected) {
            stamp = data::Store::nextRevisionLocked(state, stamp);
            json::Value item = state.items.find(id)->second;
            if (item.get("parentId").text() != to)
                clearPosition(item);
            item.set("parentId", nullableText(to));
            state.items[id] = stampedItem(std::move(item), nowMillis(), stamp, m_deviceId);
        }
        return {};
    }));
    return static_cast<std::int64_t>(selected.size());
}

Result<std::int64_t> Inventory::deleteItem(std::string_view id)
{
    if (findItem(*m_store.snapshot(), id) == nullptr)
        return fail(ItemNotFoundMessage);
    std::int64_t count = 0;
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        count = 0;
        std::vector<std::string> const branch = branchOf(state, id);
        std::unordered_set<std::string_view> const inBranch(branch.begin(), branch.end());
        std::int64_t const now = nowMillis();
        std::int64_t stamp = 0;
        for (std::string const& member : branch) {
            auto const found = state.items.find(member);
            if (found == state.items.end() || boolVal(found->second.get("purged")))
                continue;
            json::Value item = found->second;
            item.set("deleted", true);
            // Every live reminder of the branch is deleted below; the flag that mirrors them follows, or a restore
            // would bring back an item that claims a reminder it no longer has.
            item.set("reminder", false);
            // An item that went to the Trash earlier keeps the time it went there.
            if (int64Val(item.get("deletedAtMillis")) == 0)
                item.set("deletedAtMillis", json::Value::integer(now));
            stamp = data::Store::nextRevisionLocked(state, stamp);
            state.items[member] = stampedItem(std::move(item), now, stamp, m_deviceId);
            ++count;
        }
        for (json::Value& reminder : state.reminders) {
            if (boolVal(reminder.get("deleted")) || !inBranch.contains(reminder.get("itemId").text()))
                continue;
            json::Value changed = reminder;
            changed.set("deleted", true);
            changed.set("notified", false);
            stamp = data::Store::nextRevisionLocked(state, stamp);
            reminder = stampedRecord(std::move(changed), now, stamp, m_deviceId);
        }
        return {};
    }));
    return count;
}

Result<std::int64_t> Inventory::restore(std::string_view id, bool withAncestors)
{
    if (findItem(*m_store.snapshot(), id) == nullptr)
        return fail(ItemNotFoundMessage);
    std::int64_t count = 0;
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        count = 0;
        std::int64_t const now = nowMillis();
        std::int64_t stamp = 0;
        auto const takeOut = [&](std::string const& member) {
            auto const found = state.items.find(member);
            if (found == state.items.end() || !boolVal(found->second.get("deleted"))
                || boolVal(found->second.get("purged")))
                return;
            json::Value item = found->second;
            item.set("deleted", false);
            item.set("deletedAtMillis", nullptr);
            stamp = data::Store::nextRevisionLocked(state, stamp);
            state.items[member] = stampedItem(std::move(item), now, stamp, m_deviceId);
            ++count;
        };
        for (std::string const& member : branchOf(state, id))
            takeOut(member);
        if (!withAncestors)
            return {};
        // Up the parent links, each ancestor once (the data may hold a loop).
        std::unordered_set<std::string> seen { std::string(id) };
        for (auto found = state.items.find(id); found != state.items.end();) {
            std::string const parent = stringVal(found->second.get("parentId"));
            if (parent.empty() || !seen.insert(parent).second)
                break;
            takeOut(parent);
            found = state.items.find(parent);
        }
        return {};
    }));
    return count;
}

} // namespace trovefold::inventory

// records.cpp: the record normalisers and the field rules shared by every subsystem.
#include "server/data/records.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::data {

namespace {

constexpr std::string_view LegacyDeviceId = "legacy-local";
constexpr std::int64_t MaxQuantity = 999999999;

// Normalisers run over every record at each load, and a record read back from state.json is normally already in
// its normalised form. The editor therefore shares the input's members and copies them only at the first field
// that really changes, so an unchanged record costs no copy at all. It only writes: every field is read from the
// caller's record, which is immutable, so views into it stay valid while the copy grows.
class RecordEditor {
public:
    explicit RecordEditor(json::Value const& record) : m_record(record.isObject() ? record : json::Value::newObject())
    {
    }

    void set(std::string_view key, json::Value value)
    {
        if (auto const* current = m_record.find(key); current != nullptr && *current == value)
            return;
        m_record.set(key, std::move(value));
    }

    void setText(std::string_view key, std::string_view text)
    {
        if (auto const* current = m_record.find(key);
            current != nullptr && current->isString() && current->text() == text)
            return;
        m_record.set(key, json::Value(std::string(text)));
    }

    void setInteger(std::string_view key, std::int64_t number) { set(key, json::Value::integer(number)); }

    void addNullIfMissing(std::string_view key)
    {
        if (!m_record.has(key))
            m_record.set(key, json::Value());
    }

    [[nodiscard]] json::Value take() { return std::move(m_record); }

private:
    json::Value m_record;
};

/// `stringVal` as a view: strings and numbers without a copy, other values through `storage`.
std::string_view textOf(json::Value const& value, std::string& storage)
{
    if (value.isString() || value.isNumber() || value.isNull())
        return value.text();
    storage = stringVal(value);
    return storage;
}

/// The imageHash rule of items and photos: lower-cased but not trimmed, null when blank.
void normalizeImageHash(RecordEditor& editor, json::Value const& record)
{
    std::string storage;
    std::string_view const hash = textOf(record.get("imageHash"), storage);
    if (text::isBlank(hash)) {
        editor.set("imageHash", json::Value());
        return;
    }
    bool const asciiLower = std::none_of(hash.begin(), hash.end(),
        [](char c) { return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; });
    if (asciiLower)
        editor.setText("imageHash", hash);
    else
        editor.set("imageHash", json::Value(text::toLower(hash)));
}

/// `int64Val` of `key`, or `fallback` when that is 0.
std::int64_t int64OrDefault(json::Value const& record, std::string_view key, std::int64_t fallback)
{
    std::int64_t const value = int64Val(record.get(key));
    return value != 0 ? value : fallback;
}

/// updatedAtMillis (0 → `updatedFallback`), revisionCounter (0 → the update time), revisionDeviceId (trimmed,
/// blank → "legacy-local").
void normalizeRevisionStamp(RecordEditor& editor, json::Value const& record, std::int64_t updatedFallback)
{
    std::int64_t const updated = int64OrDefault(record, "updatedAtMillis", updatedFallback);
    editor.setInteger("updatedAtMillis", updated);
    editor.setInteger("revisionCounter", int64OrDefault(record, "revisionCounter", updated));
    std::string storage;
    std::string_view const device = text::trim(textOf(record.get("revisionDeviceId"), storage));
    editor.setText("revisionDeviceId", device.empty() ? LegacyDeviceId : device);
}

/// createdAtMillis (0 → now) followed by the revision stamp defaulting to it.
void normalizeCreatedAndRevision(RecordEditor& editor, json::Value const& record)
{
    std::int64_t created = int64Val(record.get("createdAtMillis"));
    if (created == 0)
        created = nowMillis();
    editor.setInteger("createdAtMillis", created);
    normalizeRevisionStamp(editor, record, created);
}

/// An optional sign and at least one decimal digit, nothing else.
bool isDecimalInteger(std::string_view digits) noexcept
{
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return false;
    for (char const c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

/// The integer written in `digits` (see isDecimalInteger); nullopt beyond the signed 64-bit range.
std::optional<std::int64_t> parseDecimalInteger(std::string_view digits) noexcept
{
    if (!isDecimalInteger(digits))
        return std::nullopt;
    bool const negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-')
        digits.remove_prefix(1);
    // Accumulate downwards so that the minimum of the range fits.
    std::int64_t value = 0;
    for (char const c : digits) {
        int const digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -value;
}

/// The integer a number value stands for, by where the number came from; nullopt when it is not a whole
/// number in range.
std::optional<std::int64_t> wholeNumber(json::Value const& number)
{
    switch (number.numberKind()) {
    case json::NumberKind::Literal:
    case json::NumberKind::Integer:
        // A number read from JSON is judged by its text: "1250.0" and "1e3" are not integers as written.
        return parseDecimalInteger(number.text());
    case json::NumberKind::Float: {
        auto const value = numberAsDouble(number);
        constexpr double TwoPow63 = 9223372036854775808.0;
        if (!value || !std::isfinite(*value) || std::trunc(*value) != *value)
            return std::nullopt;
        if (*value >= TwoPow63 || *value < -TwoPow63)
            return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    }
    return std::nullopt;
}

/// Reads id and parentId as text without copying in the common cases (strings, numbers, null).
class TextView {
public:
    std::string_view operator()(json::Value const& value)
    {
        if (value.isString() || value.isNumber() || value.isNull())
            return value.text();
        return m_storage.emplace_back(stringVal(value));
    }

private:
    std::deque<std::string> m_storage; // stable addresses for the rare values that must be converted
};

} // namespace

Result<json::Value> normalizeCustomCodes(json::Value const& value)
{
    if (value.isNull())
        return json::Value::newArray();
    if (!value.isArray())
        return fail("customCodes must be an array");
    for (json::Value const& element : value.array()) {
        if (!element.isObject())
            return fail("customCodes must contain objects");
    }
    // Containers are immutable once shared, so handing out the same array is a shallow copy of it.
    return value;
}

json::Value normalizeItem(json::Value const& record)
{
    RecordEditor item(record);

    auto codes = normalizeCustomCodes(record.get("customCodes"));
    item.set("customCodes", codes ? std::move(*codes) : json::Value::newArray());

    std::string idStorage;
    item.setText("id", text::trim(textOf(record.get("id"), idStorage)));
    std::string nameStorage;
    std::string_view name = text::trim(textOf(record.get("name"), nameStorage));
    if (name.empty())
        name = DefaultItemName;
    item.setText("name", name);
    std::string noteStorage;
    std::string_view const note = textOf(record.get("note"), noteStorage);
    item.setText("note", note);

    json::Value price;
    if (auto const& given = record.get("purchasePriceMinor"); !given.isNull()) {
        auto const parsed = parsePurchasePriceMinor(given);
        if (parsed && *parsed)
            price = json::Value::integer(**parsed);
    }
    item.set("purchasePriceMinor", std::move(price));

    std::int64_t quantity = int64Val(record.get("quantity"));
    if (quantity < 1 || quantity > MaxQuantity)
        quantity = 1;
    item.setInteger("quantity", quantity);

    std::string searchStorage;
    std::string_view const searchText = textOf(record.get("searchText"), searchStorage);
    if (text::isBlank(searchText))
        item.setText("searchText", normalizedSearch(name, note));
    else
        item.setText("searchText", searchText);

    item.set("parentId", nullableStringValue(record.get("parentId")));
    for (std::string_view const key : { "favorite", "deleted", "purged", "reminder" })
        item.set(key, boolVal(record.get(key)));

    std::int64_t const deletedAt = int64Val(record.get("deletedAtMillis"));
    item.set("deletedAtMillis", deletedAt != 0 ? json::Value::integer(deletedAt) : json::Value());
    normalizeImageHash(item, record);

    for (std::string_view const key :
        { "legacyDataJson", "positionParentId", "positionX", "positionY", "legacyDateCreated", "legacyDateUpdated",
            "legacyDateActive", "legacyDateRemind", "legacyRowChanged", "legacyImageChanged" })
        item.addNullIfMissing(key);
    for (std::string_view const key : { "positionX", "positionY" }) {
        if (auto const& position = record.get(key); position.isNumber())
            item.set(key, floatingValue(position));
    }

    normalizeCreatedAndRevision(item, record);
    return item.take();
}

json::Value normalizePhoto(json::Value const& record)
{
    RecordEditor photo(record);
    std::string storage;
    photo.setText("id", textOf(record.get("id"), storage));
    photo.setText("itemId", textOf(record.get("itemId"), storage));
    photo.setInteger("sortOrder", int64Val(record.get("sortOrder")));
    normalizeImageHash(photo, record);
    photo.set("deleted", boolVal(record.get("deleted")));
    normalizeCreatedAndRevision(photo, record);
    return photo.take();
}

json::Value normalizeExclusion(json::Value const& record)
{
    RecordEditor exclusion(record);
    std::string storage;
    exclusion.setText("rootId", textOf(record.get("rootId"), storage));
    exclusion.set("excluded", boolVal(record.get("excluded")));
    exclusion.setText("ownerDeviceId", textOf(record.get("ownerDeviceId"), storage));
    std::int64_t const updated = int64Val(record.get("updatedAtMillis"));
    normalizeRevisionStamp(exclusion, record, updated != 0 ? updated : nowMillis());
    return exclusion.take();
}

json::Value normalizeRevisionRecord(json::Value const& record)
{
    RecordEditor editor(record);
    editor.setInteger("updatedAtMillis", int64Val(record.get("updatedAtMillis")));
    editor.setInteger("revisionCounter", int64Val(record.get("revisionCounter")));
    std::string storage;
    editor.setText("revisionDeviceId", textOf(record.get("revisionDeviceId"), storage));
    editor.set("deleted", boolVal(record.get("deleted")));
    if (auto const& created = record.get("createdAtMillis"); !created.isNull())
        editor.setInteger("createdAtMillis", int64Val(created));
    return editor.take();
}

std::string normalizedSearch(std::string_view name, std::string_view note)
{
    std::string joined;
    joined.reserve(name.size() + 1 + note.size());
    joined.append(name).append(" ").append(note);
    return text::toLower(text::trim(joined));
}

std::string jsonKey(json::Value const& record) { return json::toCompact(record); }

Result<> validateItemText(std::string_view name, std::string_view note)
{
    if (text::utf16Length(name) > 100)
        return fail(NameTooLongMessage);
    if (text::utf16Length(note) > 5000)
        return fail(NoteTooLongMessage);
    return {};
}

Result<std::optional<std::int64_t>> parsePurchasePriceMinor(json::Value const& value)
{
    if (value.isNull() || text::isBlank(stringVal(value)))
        return std::optional<std::int64_t>();
    std::optional<std::int64_t> price;
    if (value.isString())
        price = parseDecimalInteger(text::trim(value.text()));
    else if (value.isNumber())
        price = wholeNumber(value);
    if (!price || *price < 0)
        return fail(PriceMessage);
    return price;
}

Result<std::int64_t> parseItemQuantity(json::Value const& value)
{
    if (value.isNull() || text::isBlank(stringVal(value)))
        return 1;
    std::int64_t const quantity = int64Val(value);
    if (quantity < 1 || quantity > MaxQuantity)
        return fail(QuantityMessage);
    return quantity;
}

std::vector<std::string_view> branchesBelow(std::span<std::string_view const> roots, std::span<ParentLink const> links)
{
    if (roots.empty())
        return {};

    // Child index in one flat array (children of parent p at [offsets[p], offsets[p + 1])), built in two passes,
    // so 100,000 items cost no allocation per parent.
    std::unordered_map<std::string_view, std::uint32_t> parentIndex;
    parentIndex.reserve(links.size());
    std::vector<std::uint32_t> offsets;
    for (ParentLink const& link : links) {
        auto const [slot, inserted]
            = parentIndex.try_emplace(link.parentId, static_cast<std::uint32_t>(offsets.size()));
        if (inserted)
            offsets.push_back(0);
        ++offsets[slot->second];
    }
    std::uint32_t total = 0;
    for (std::uint32_t& offset : offsets) {
        std::uint32_t const count = offset;
        offset = total;
        total += count;
    }
    offsets.push_back(total);
    std::vector<std::string_view> children(links.size());
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (ParentLink const& link : links)
        children[fill[parentIndex.find(link.parentId)->second]++] = link.id;

    // Breadth-first from the roots; visited identifiers are never queued again, which ends cycles.
    std::unordered_set<std::string_view> visited;
    std::vector<std::string_view> queue;
    for (std::string_view const root : roots) {
        if (visited.insert(root).second)
            queue.push_back(root);
    }
    for (std::size_t next = 0; next < queue.size(); ++next) {
        auto const found = parentIndex.find(queue[next]);
        if (found == parentIndex.end())
            continue;
        for (std::uint32_t k = offsets[found->second]; k < offsets[found->second + 1]; ++k) {
            std::string_view const child = children[k];
            if (!child.empty() && visited.insert(child).second)
                queue.push_back(child);
        }
    }
    return queue;
}

std::set<std::string, std::less<>> collectBranchIds(
    std::set<std::string, std::less<>> const& roots, std::vector<json::Value> const& items)
{
    std::set<std::string, std::less<>> result;
    if (roots.empty())
        return result;
    TextView textOf;
    std::vector<ParentLink> links;
    links.reserve(items.size());
    for (json::Value const& item : items) {
        std::string_view const parentId = textOf(item.get("parentId"));
        links.push_back({ textOf(item.get("id")), parentId });
    }
    std::vector<std::string_view> const rootIds(roots.begin(), roots.end());
    std::vector<std::string_view> branch = branchesBelow(rootIds, links);
    // Sorted input with an end hint makes every insertion constant time.
    std::sort(branch.begin(), branch.end());
    for (std::string_view const id : branch)
        result.emplace_hint(result.end(), id);
    return result;
}

} // namespace trovefold::data

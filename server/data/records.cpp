// records.cpp: the record normalisers and the field rules shared by every subsystem.
#include "server/data/records.h"

#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::data {

namespace {

constexpr std::string_view LegacyDeviceID = "legacy-local";
constexpr std::int64_t MaxQuantity = 999999999;

// Normalisers run over every record at each load, so they edit one private copy of the object in place
// instead of building a new object member by member.
class RecordEditor {
public:
    explicit RecordEditor(json::Value const& record) : m_record(record.isObject() ? record : json::Value::newObject())
    {
        m_members = &m_record.mutableObject();
    }

    /// The current value of `key` (already normalised if set earlier), null when absent.
    [[nodiscard]] json::Value const& get(std::string_view key) const noexcept
    {
        static json::Value const null;
        auto const* found = m_members->find(key);
        return found != nullptr ? *found : null;
    }
    [[nodiscard]] bool has(std::string_view key) const noexcept { return m_members->has(key); }

    void set(std::string_view key, json::Value value) { m_members->set(key, std::move(value)); }

    void addNullIfMissing(std::string_view key)
    {
        if (!m_members->has(key))
            m_members->set(key, json::Value());
    }

    [[nodiscard]] json::Value take() { return std::move(m_record); }

private:
    json::Value m_record;
    json::Object* m_members = nullptr;
};

std::string trimmedString(json::Value const& value) { return std::string(text::trim(stringVal(value))); }

/// The imageHash rule of items and photos: lower-cased but not trimmed, null when blank.
json::Value normalizedImageHash(json::Value const& value)
{
    std::string hash = stringVal(value);
    if (text::isBlank(hash))
        return json::Value();
    return json::Value(text::toLower(hash));
}

/// `int64Val` of `key`, or `fallback` when that is 0.
std::int64_t int64OrDefault(RecordEditor const& editor, std::string_view key, std::int64_t fallback)
{
    std::int64_t const value = int64Val(editor.get(key));
    return value != 0 ? value : fallback;
}

/// updatedAtMillis (0 → `updatedFallback`), revisionCounter (0 → the update time), revisionDeviceId (trimmed,
/// blank → "legacy-local").
void normalizeRevisionStamp(RecordEditor& editor, std::int64_t updatedFallback)
{
    std::int64_t const updated = int64OrDefault(editor, "updatedAtMillis", updatedFallback);
    editor.set("updatedAtMillis", json::Value::integer(updated));
    editor.set("revisionCounter", json::Value::integer(int64OrDefault(editor, "revisionCounter", updated)));
    std::string device = trimmedString(editor.get("revisionDeviceId"));
    editor.set("revisionDeviceId", device.empty() ? json::Value(LegacyDeviceID) : json::Value(std::move(device)));
}

/// createdAtMillis (0 → now) followed by the revision stamp defaulting to it.
void normalizeCreatedAndRevision(RecordEditor& editor)
{
    std::int64_t created = int64Val(editor.get("createdAtMillis"));
    if (created == 0)
        created = nowMillis();
    editor.set("createdAtMillis", json::Value::integer(created));
    normalizeRevisionStamp(editor, created);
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
        // JSON text must itself be an integer: "1250.0" and "1e3" are refused, as the page sends what it read.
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

    auto codes = normalizeCustomCodes(item.get("customCodes"));
    item.set("customCodes", codes ? std::move(*codes) : json::Value::newArray());

    item.set("id", trimmedString(item.get("id")));
    std::string name = trimmedString(item.get("name"));
    if (name.empty())
        name = DefaultItemName;
    std::string note = stringVal(item.get("note"));

    json::Value price;
    if (auto const& given = item.get("purchasePriceMinor"); !given.isNull()) {
        auto const parsed = parsePurchasePriceMinor(given);
        if (parsed && *parsed)
            price = json::Value::integer(**parsed);
    }
    item.set("purchasePriceMinor", std::move(price));

    std::int64_t quantity = int64Val(item.get("quantity"));
    if (quantity < 1 || quantity > MaxQuantity)
        quantity = 1;
    item.set("quantity", json::Value::integer(quantity));

    std::string searchText = stringVal(item.get("searchText"));
    if (text::isBlank(searchText))
        searchText = normalizedSearch(name, note);
    item.set("name", std::move(name));
    item.set("note", std::move(note));
    item.set("searchText", std::move(searchText));

    item.set("parentId", nullableStringValue(item.get("parentId")));
    for (std::string_view const key : { "favorite", "deleted", "purged", "reminder" })
        item.set(key, boolVal(item.get(key)));

    std::int64_t const deletedAt = int64Val(item.get("deletedAtMillis"));
    item.set("deletedAtMillis", deletedAt != 0 ? json::Value::integer(deletedAt) : json::Value());
    item.set("imageHash", normalizedImageHash(item.get("imageHash")));

    for (std::string_view const key : { "legacyDataJson", "positionParentId", "positionX", "positionY",
             "legacyDateCreated", "legacyDateUpdated", "legacyDateActive", "legacyDateRemind", "legacyRowChanged",
             "legacyImageChanged" })
        item.addNullIfMissing(key);
    for (std::string_view const key : { "positionX", "positionY" }) {
        if (auto const& position = item.get(key); position.isNumber())
            item.set(key, floatVal(position));
    }

    normalizeCreatedAndRevision(item);
    return item.take();
}

json::Value normalizePhoto(json::Value const& record)
{
    RecordEditor photo(record);
    photo.set("id", stringVal(photo.get("id")));
    photo.set("itemId", stringVal(photo.get("itemId")));
    photo.set("sortOrder", json::Value::integer(int64Val(photo.get("sortOrder"))));
    photo.set("imageHash", normalizedImageHash(photo.get("imageHash")));
    photo.set("deleted", boolVal(photo.get("deleted")));
    normalizeCreatedAndRevision(photo);
    return photo.take();
}

json::Value normalizeExclusion(json::Value const& record)
{
    RecordEditor exclusion(record);
    exclusion.set("rootId", stringVal(exclusion.get("rootId")));
    exclusion.set("excluded", boolVal(exclusion.get("excluded")));
    exclusion.set("ownerDeviceId", stringVal(exclusion.get("ownerDeviceId")));
    std::int64_t const updated = int64Val(exclusion.get("updatedAtMillis"));
    normalizeRevisionStamp(exclusion, updated != 0 ? updated : nowMillis());
    return exclusion.take();
}

json::Value normalizeRevisionRecord(json::Value const& record)
{
    RecordEditor editor(record);
    editor.set("updatedAtMillis", json::Value::integer(int64Val(editor.get("updatedAtMillis"))));
    editor.set("revisionCounter", json::Value::integer(int64Val(editor.get("revisionCounter"))));
    editor.set("revisionDeviceId", stringVal(editor.get("revisionDeviceId")));
    editor.set("deleted", boolVal(editor.get("deleted")));
    if (auto const& created = editor.get("createdAtMillis"); !created.isNull())
        editor.set("createdAtMillis", json::Value::integer(int64Val(created)));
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
        return fail(std::string(NameTooLongMessage));
    if (text::utf16Length(note) > 5000)
        return fail(std::string(NoteTooLongMessage));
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
        return fail(std::string(PriceMessage));
    return price;
}

Result<std::int64_t> parseItemQuantity(json::Value const& value)
{
    if (value.isNull() || text::isBlank(stringVal(value)))
        return 1;
    std::int64_t const quantity = int64Val(value);
    if (quantity < 1 || quantity > MaxQuantity)
        return fail(std::string(QuantityMessage));
    return quantity;
}

std::set<std::string, std::less<>> collectBranchIDs(std::set<std::string, std::less<>> const& roots,
    std::vector<json::Value> const& items)
{
    std::set<std::string, std::less<>> result;
    if (roots.empty())
        return result;

    TextView textOf;
    std::unordered_map<std::string_view, std::vector<std::string_view>> children;
    children.reserve(items.size());
    for (json::Value const& item : items)
        children[textOf(item.get("parentId"))].push_back(textOf(item.get("id")));

    std::deque<std::string_view> queue;
    for (std::string const& root : roots) {
        result.insert(root);
        queue.push_back(root);
    }
    while (!queue.empty()) {
        std::string_view const parent = queue.front();
        queue.pop_front();
        auto const found = children.find(parent);
        if (found == children.end())
            continue;
        for (std::string_view const child : found->second) {
            if (child.empty())
                continue;
            // The queue keeps views into `result`'s own strings or the items, which outlive the walk.
            auto const [position, inserted] = result.emplace(child);
            if (inserted)
                queue.push_back(*position);
        }
    }
    return result;
}

} // namespace trovefold::data

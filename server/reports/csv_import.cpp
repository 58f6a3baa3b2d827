// csv_import.cpp: reading spreadsheet rows, checking them by the editor's rules and creating the items.
#include "server/reports/csv_import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <span>
#include <unordered_map>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/item_value.h"
#include "server/inventory/new_records.h"
#include "server/inventory/tags.h"
#include "server/reports/parallel.h"

namespace trovefold::reports {
namespace {

using data::State;

// An internal error, not a user message: the page shows it as it is.
constexpr std::string_view OutOfMemoryText = "not enough memory for the import";

struct Alias {
    std::string_view name;
    ImportColumn column;
};

// Names after headerKey(): lower case, "_" as a blank, single blanks. Header names read from a file,
// not user messages: the page never shows them.
constexpr Alias Aliases[] = {
    { "id", ImportColumn::Id },
    { "ид", ImportColumn::Id },
    { "идентификатор", ImportColumn::Id },
    { "parent id", ImportColumn::ParentId },
    { "parentid", ImportColumn::ParentId },
    { "id родителя", ImportColumn::ParentId },
    { "ид родителя", ImportColumn::ParentId },
    { "path", ImportColumn::Path },
    { "location", ImportColumn::Path },
    { "путь", ImportColumn::Path },
    { "расположение", ImportColumn::Path },
    { "местоположение", ImportColumn::Path },
    { "место", ImportColumn::Path },
    { "hb.location", ImportColumn::Path },
    { "name", ImportColumn::Name },
    { "item", ImportColumn::Name },
    { "title", ImportColumn::Name },
    { "название", ImportColumn::Name },
    { "наименование", ImportColumn::Name },
    { "имя", ImportColumn::Name },
    { "hb.name", ImportColumn::Name },
    { "note", ImportColumn::Note },
    { "notes", ImportColumn::Note },
    { "description", ImportColumn::Note },
    { "заметка", ImportColumn::Note },
    { "примечание", ImportColumn::Note },
    { "описание", ImportColumn::Note },
    { "hb.description", ImportColumn::Note },
    { "quantity", ImportColumn::Quantity },
    { "qty", ImportColumn::Quantity },
    { "количество", ImportColumn::Quantity },
    { "hb.quantity", ImportColumn::Quantity },
    { "unit price", ImportColumn::UnitPrice },
    { "price", ImportColumn::UnitPrice },
    { "purchase price", ImportColumn::UnitPrice },
    { "цена", ImportColumn::UnitPrice },
    { "стоимость", ImportColumn::UnitPrice },
    { "hb.purchase price", ImportColumn::UnitPrice },
    { "tags", ImportColumn::Tags },
    { "labels", ImportColumn::Tags },
    { "теги", ImportColumn::Tags },
    { "метки", ImportColumn::Tags },
    { "hb.labels", ImportColumn::Tags },
    { "favourite", ImportColumn::Favourite },
    { "favorite", ImportColumn::Favourite },
    { "избранное", ImportColumn::Favourite },
};

std::string headerKey(std::string_view header)
{
    std::string key;
    for (char const c : text::toLower(text::trim(header))) {
        char const blankOr = c == '_' ? ' ' : c;
        if (blankOr == ' ' && (key.empty() || key.back() == ' '))
            continue;
        key += blankOr;
    }
    return key;
}

bool allDigits(std::string_view text) noexcept
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// One row after the checks that need no state.
struct Row {
    std::size_t line = 0;
    inventory::NewItem item;
    std::vector<std::string> tags; // trimmed names, one per normalised name
    std::string fileId;
    std::string fileParentId;
    std::vector<std::string> path;
};

class ErrorList {
public:
    explicit ErrorList(ImportOutcome& outcome) : m_outcome(outcome) { }
    void add(std::size_t line, std::string_view message)
    {
        ++m_outcome.errorCount;
        if (m_outcome.errors.size() < MaxListedErrors)
            m_outcome.errors.push_back({ line, std::string(message) });
    }

private:
    ImportOutcome& m_outcome;
};

using Columns = std::array<std::optional<std::size_t>, 9>;

std::string_view cellOf(CsvRecord const& record, Columns const& columns, ImportColumn column)
{
    auto const index = columns[static_cast<std::size_t>(column)];
    if (!index || *index >= record.cells.size())
        return {};
    return unguardCell(record.cells[*index]);
}

Result<Row> readRow(CsvRecord const& record, Columns const& columns)
{
    Row row;
    row.line = record.line;
    row.item.name = text::trim(cellOf(record, columns, ImportColumn::Name));
    if (row.item.name.empty())
        return fail(inventory::EnterItemNameMessage);
    row.item.note = text::trim(cellOf(record, columns, ImportColumn::Note));
    TF_TRY(data::validateItemText(row.item.name, row.item.note));
    row.item.purchasePriceMinor = TF_TRY(priceFromText(cellOf(record, columns, ImportColumn::UnitPrice)));
    row.item.quantity = TF_TRY(quantityFromText(cellOf(record, columns, ImportColumn::Quantity)));
    row.item.favorite = boolVal(json::Value(cellOf(record, columns, ImportColumn::Favourite)));

    std::string_view tags = cellOf(record, columns, ImportColumn::Tags);
    std::vector<std::string> normalised;
    while (!tags.empty()) {
        std::size_t const end = tags.find(';');
        std::string_view const name = text::trim(tags.substr(0, end));
        tags = end == std::string_view::npos ? std::string_view() : tags.substr(end + 1);
        if (name.empty())
            continue;
        TF_TRY(inventory::validateTagName(name));
        std::string key = inventory::normalizeTagName(name);
        if (std::find(normalised.begin(), normalised.end(), key) != normalised.end())
            continue;
        normalised.push_back(std::move(key));
        row.tags.emplace_back(name);
    }
    if (row.tags.size() > inventory::MaxTagsPerItem)
        return fail(inventory::TooManyTagsMessage);

    row.fileId = text::trim(cellOf(record, columns, ImportColumn::Id));
    row.fileParentId = text::trim(cellOf(record, columns, ImportColumn::ParentId));
    row.path = pathNames(cellOf(record, columns, ImportColumn::Path));
    for (auto const& name : row.path)
        TF_TRY(data::validateItemText(name, {}));
    return row;
}

/// readRow of every record, in order. Rows are independent, and checking them (texts, prices, quantities, tags) is
/// most of the work of a dry run, so a big file is shared out among a few threads.
std::vector<Result<Row>> readRowsInParallel(std::span<CsvRecord const> records, Columns const& columns)
{
    std::vector<Result<Row>> checked(records.size());
    parallelFor(records.size(), 4096, [&](std::size_t i) noexcept {
        // A row that could not be checked for want of memory is refused like a bad one.
        try {
            checked[i] = readRow(records[i], columns);
        } catch (...) {
            checked[i] = fail(OutOfMemoryText);
        }
    });
    return checked;
}

/// The rows of the file, or nothing when the file itself is unusable (its error is listed).
std::vector<Row> readRows(std::string_view csv, ImportOutcome& outcome)
{
    ErrorList errors(outcome);
    CsvTable const table = readCsv(csv, MaxImportRows + 1);
    std::vector<Row> rows;
    if (table.records.empty() && !table.problem) {
        errors.add(1, NoHeaderMessage);
        return rows;
    }
    Columns columns;
    if (!table.records.empty()) {
        auto const& header = table.records.front();
        for (std::size_t i = 0; i < header.cells.size(); ++i) {
            if (auto const column = importColumn(header.cells[i]);
                column && !columns[static_cast<std::size_t>(*column)])
                columns[static_cast<std::size_t>(*column)] = i;
        }
        if (!columns[static_cast<std::size_t>(ImportColumn::Name)]) {
            errors.add(header.line, NoNameColumnMessage);
            return rows;
        }
    }
    outcome.rows = table.records.empty() ? 0 : table.records.size() - 1;
    std::vector<Result<Row>> checked
        = readRowsInParallel(std::span(table.records).subspan(table.records.empty() ? 0 : 1), columns);
    rows.reserve(checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        if (checked[i])
            rows.push_back(std::move(*checked[i]));
        else
            errors.add(table.records[i + 1].line, checked[i].error().text());
    }
    if (table.problem)
        errors.add(table.problem->line, table.problem->message);
    if (table.truncated)
        errors.add(table.firstLeftOut, TooManyRowsMessage);
    return rows;
}

constexpr std::size_t NoIndex = static_cast<std::size_t>(-1);

/// Where an item goes: under an existing item (`existing`, empty for the top level) or under the item planned at
/// `planned`.
struct Parent {
    std::string existing;
    std::size_t planned = NoIndex;
};

struct PlannedItem {
    inventory::NewItem item;      // its id is made when the plan is carried out; parentId is `parent.existing`
    std::size_t parent = NoIndex; // the planned parent, when there is one
    std::vector<std::string> const* tags = nullptr; // the row's tags; null for a branch of a path
};

/// Where every row goes and which items and tags are new, worked out against one state. Ids are made only when
/// the plan is carried out, so a dry run costs no random numbers.
struct Plan {
    std::vector<PlannedItem> items;       // in creation order: a branch before what it holds
    std::vector<std::string> newTagNames; // first spelling of each tag name not live yet
};

class Planner {
public:
    Planner(State const& state, std::string_view parentId) : m_state(state), m_parentId(parentId) { }

    Plan plan(std::vector<Row> const& rows)
    {
        Plan plan;
        std::unordered_map<std::string, bool> tagNames; // normalised name → live already
        for (auto const& tag : m_state.tags) {
            if (!boolVal(tag.get("deleted")))
                tagNames.emplace(inventory::normalizeTagName(tag.get("name").text()), true);
        }
        // Live items are looked up before any row is placed, so a path finds an existing item of its name
        // ahead of a new row of the same name wherever that row stands in the file.
        m_paths = std::any_of(rows.begin(), rows.end(), [](Row const& row) { return !row.path.empty(); });
        if (m_paths)
            seedExisting();
        plan.items.reserve(rows.size());
        for (auto const& row : rows) {
            Parent const parent = parentOf(row, plan);
            std::size_t const index = plan.items.size();
            if (m_paths)
                m_named.try_emplace(childKey(parent, row.item.name), Parent { {}, index });
            if (!row.fileId.empty())
                m_fileIds.try_emplace(row.fileId, index);
            PlannedItem planned { row.item, parent.planned, &row.tags };
            planned.item.parentId = parent.existing;
            plan.items.push_back(std::move(planned));
            for (auto const& name : row.tags) {
                if (tagNames.try_emplace(inventory::normalizeTagName(name), false).second)
                    plan.newTagNames.push_back(name);
            }
        }
        return plan;
    }

private:
    static std::string childKey(Parent const& parent, std::string_view name)
    {
        // A planned parent is named by its index, an existing one by its id; the first byte keeps them apart.
        std::string key = parent.planned != NoIndex ? "#" + std::to_string(parent.planned) : "=" + parent.existing;
        key += '\0';
        key += name;
        return key;
    }

    Parent parentOf(Row const& row, Plan& plan)
    {
        if (!row.fileParentId.empty()) {
            if (auto const found = m_fileIds.find(row.fileParentId); found != m_fileIds.end())
                return Parent { {}, found->second };
        }
        Parent parent { std::string(m_parentId), NoIndex };
        for (auto const& name : row.path) {
            auto const [found, made] = m_named.try_emplace(childKey(parent, name), Parent { {}, plan.items.size() });
            if (made) {
                PlannedItem branch;
                branch.item.name = name;
                branch.item.parentId = parent.existing;
                branch.parent = parent.planned;
                plan.items.push_back(std::move(branch));
            }
            parent = found->second;
        }
        return parent;
    }

    // The live items by parent and name, gathered only when a path needs them.
    void seedExisting()
    {
        for (auto const& [id, item] : m_state.items) {
            if (!inventory::isLiveItem(item))
                continue;
            Parent const parent { std::string(item.get("parentId").text()), NoIndex };
            m_named.try_emplace(childKey(parent, item.get("name").text()), Parent { std::string(id), NoIndex });
        }
    }

    State const& m_state;
    std::string_view m_parentId;
    bool m_paths = false;
    std::unordered_map<std::string, Parent> m_named;        // parent + NUL + name → where that item is
    std::unordered_map<std::string, std::size_t> m_fileIds; // the file's id → the planned item
};

Result<> applyPlan(State& state, Plan const& plan, std::string_view deviceId)
{
    std::int64_t const now = nowMillis();
    std::int64_t stamp = 0;
    std::map<std::string, std::string, std::less<>> tagIds; // normalised name → id
    for (auto const& tag : state.tags) {
        if (!boolVal(tag.get("deleted")))
            tagIds.emplace(inventory::normalizeTagName(tag.get("name").text()), tag.get("id").text());
    }
    for (auto const& name : plan.newTagNames) {
        auto const ensured = inventory::ensureTagLocked(state, name, inventory::DefaultTagColor, now, deviceId);
        tagIds[inventory::normalizeTagName(name)] = ensured.tag.get("id").text();
    }
    // Stamps come from the store's clock one after another; the records themselves are independent and are
    // built on a few threads (a hundred thousand of them are most of an import's time under the store lock).
    std::size_t const count = plan.items.size();
    // A thread that runs out of memory marks it; the whole import then fails and nothing is kept.
    std::atomic<bool> exhausted { false };
    std::vector<std::string> ids(count);
    parallelFor(count, 4096, [&](std::size_t i) noexcept {
        try {
            ids[i] = newId();
        } catch (...) {
            exhausted = true;
        }
    });
    if (exhausted)
        return fail(OutOfMemoryText);
    std::vector<std::int64_t> itemStamps(count);
    for (std::size_t i = 0; i < count; ++i) {
        stamp = data::Store::nextRevisionLocked(state, stamp);
        itemStamps[i] = stamp;
        if (plan.items[i].tags == nullptr)
            continue;
        for (auto const& name : *plan.items[i].tags) {
            stamp = data::Store::nextRevisionLocked(state, stamp);
            state.itemTags.push_back(
                inventory::newTagLink(ids[i], tagIds[inventory::normalizeTagName(name)], now, stamp, deviceId));
        }
    }
    std::vector<std::pair<std::string_view, json::Value>> made(count);
    parallelFor(count, 2048, [&](std::size_t i) noexcept {
        try {
            inventory::NewItem item = plan.items[i].item;
            item.id = ids[i];
            if (plan.items[i].parent != NoIndex)
                item.parentId = ids[plan.items[i].parent];
            made[i] = { ids[i], inventory::newItemRecord(item, now, itemStamps[i], deviceId) };
        } catch (...) {
            exhausted = true;
        }
    });
    if (exhausted)
        return fail(OutOfMemoryText);
    // In id order, so that items beyond the store's last id are appended instead of searched for one by one.
    std::sort(made.begin(), made.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    for (auto& [id, record] : made)
        state.items.emplace_hint(state.items.end(), id, std::move(record));
    return {};
}

bool isLiveParent(State const& state, std::string_view parentId)
{
    if (parentId.empty())
        return true;
    auto const found = state.items.find(parentId);
    return found != state.items.end() && inventory::isLiveItem(found->second);
}

void sortErrors(ImportOutcome& outcome)
{
    std::stable_sort(outcome.errors.begin(), outcome.errors.end(),
        [](LineError const& a, LineError const& b) { return a.line < b.line; });
}

} // namespace

std::optional<ImportColumn> importColumn(std::string_view header)
{
    std::string const key = headerKey(header);
    for (auto const& alias : Aliases) {
        if (alias.name == key)
            return alias.column;
    }
    return std::nullopt;
}

Result<std::optional<std::int64_t>> priceFromText(std::string_view text)
{
    std::string typed(text::trim(text));
    if (typed.empty())
        return std::optional<std::int64_t>();
    if (auto const comma = typed.find(','); comma != std::string::npos)
        typed[comma] = '.';
    std::size_t const point = typed.find('.');
    std::string_view const whole = std::string_view(typed).substr(0, point);
    std::string_view const fraction
        = point == std::string::npos ? std::string_view() : std::string_view(typed).substr(point + 1);
    if (!allDigits(whole) || (!fraction.empty() && !allDigits(fraction)))
        return fail(data::PriceMessage);
    // Whole units and hundredths as one digit string; too many digits for 64 bits is out of range anyway.
    std::string digits(whole);
    digits += (std::string(fraction) + "00").substr(0, 2);
    bool const roundUp = fraction.size() > 2 && fraction[2] >= '5';
    std::uint64_t minor = 0;
    for (char const c : digits) {
        if (minor > (static_cast<std::uint64_t>(inventory::MaxMinorUnits) - static_cast<unsigned>(c - '0')) / 10)
            return fail(data::PriceMessage);
        minor = minor * 10 + static_cast<unsigned>(c - '0');
    }
    if (roundUp) {
        if (minor == static_cast<std::uint64_t>(inventory::MaxMinorUnits))
            return fail(data::PriceMessage);
        ++minor;
    }
    // The record rule has the last word, so an imported price is one the editor could have saved.
    return data::parsePurchasePriceMinor(json::Value::integer(static_cast<std::int64_t>(minor)));
}

Result<std::int64_t> quantityFromText(std::string_view text)
{
    std::string_view const typed = text::trim(text);
    if (typed.empty())
        return 1;
    if (!allDigits(typed) || typed.size() > 10)
        return fail(data::QuantityMessage);
    return data::parseItemQuantity(json::Value(typed));
}

std::vector<std::string> pathNames(std::string_view cell)
{
    std::string_view const separator = cell.find(" / ") != std::string_view::npos ? " / " : "/";
    std::vector<std::string> names;
    while (!cell.empty()) {
        std::size_t const end = cell.find(separator);
        std::string_view const name = text::trim(cell.substr(0, end));
        if (!name.empty())
            names.emplace_back(name);
        cell = end == std::string_view::npos ? std::string_view() : cell.substr(end + separator.size());
    }
    return names;
}

Result<ImportOutcome> importItemsCsv(
    data::Store& store, std::string_view deviceId, std::string_view csv, std::string_view parentId, ImportMode mode)
{
    if (!isLiveParent(*store.snapshot(), parentId))
        return fail(inventory::ParentNotFoundMessage, ErrorKind::NotFound);
    ImportOutcome outcome;
    std::vector<Row> const rows = readRows(csv, outcome);
    sortErrors(outcome);
    auto const count = [&outcome](Plan const& plan) {
        outcome.created = plan.items.size();
        outcome.tags = plan.newTagNames.size();
    };
    if (mode == ImportMode::DryRun || outcome.errorCount > 0) {
        count(Planner(*store.snapshot(), parentId).plan(rows));
        return outcome;
    }
    TF_TRY(store.update([&](State& state) -> Result<> {
        // Checked again under the lock: the parent may have gone to the Trash since the first look.
        if (!isLiveParent(state, parentId))
            return fail(inventory::ParentNotFoundMessage, ErrorKind::NotFound);
        Plan const plan = Planner(state, parentId).plan(rows);
        count(plan);
        return applyPlan(state, plan, deviceId);
    }));
    return outcome;
}

} // namespace trovefold::reports

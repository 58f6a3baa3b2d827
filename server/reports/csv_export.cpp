// csv_export.cpp: writing the items of a branch as spreadsheet rows.
#include "server/reports/csv_export.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>
#include <vector>

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/item_value.h"
#include "server/reports/csv.h"
#include "server/reports/item_tree.h"

namespace trovefold::reports {
namespace {

// What the item records do not hold themselves, gathered once for all items.
struct Extras {
    std::unordered_map<std::string_view, std::vector<std::string_view>> tags; // item → names, sorted
    std::unordered_map<std::string_view, std::int64_t> reminderDue;           // item → first live reminder
    std::unordered_map<std::string_view, std::int64_t> photoCount;            // item → live photos
};

Extras gatherExtras(data::State const& state)
{
    Extras extras;
    // The last live record of a tag id names it, as the tag lists read them.
    std::unordered_map<std::string_view, std::string_view> tagNames;
    for (auto const& tag : state.tags) {
        if (!boolVal(tag.get("deleted")))
            tagNames[tag.get("id").text()] = tag.get("name").text();
    }
    for (auto const& link : state.itemTags) {
        if (boolVal(link.get("deleted")))
            continue;
        auto const name = tagNames.find(link.get("tagId").text());
        if (name == tagNames.end())
            continue;
        auto& names = extras.tags[link.get("itemId").text()];
        if (std::find(names.begin(), names.end(), name->second) == names.end())
            names.push_back(name->second);
    }
    for (auto& [item, names] : extras.tags) {
        std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
            std::string const left = text::toLower(a);
            std::string const right = text::toLower(b);
            return left != right ? left < right : a < b;
        });
    }
    for (auto const& reminder : state.reminders) {
        if (boolVal(reminder.get("deleted")) || reminder.get("status").text() == "COMPLETED")
            continue;
        extras.reminderDue.try_emplace(reminder.get("itemId").text(), int64Val(reminder.get("triggerAtMillis")));
    }
    for (auto const& [id, photo] : state.photos) {
        if (!boolVal(photo.get("deleted")))
            ++extras.photoCount[photo.get("itemId").text()];
    }
    return extras;
}

std::string joinTags(std::vector<std::string_view> const& names)
{
    std::string joined;
    for (auto const name : names) {
        if (!joined.empty())
            joined += TagSeparator;
        joined += name;
    }
    return joined;
}

} // namespace

std::string decimalPrice(std::int64_t minor)
{
    bool const negative = minor < 0;
    auto const magnitude = negative ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%02llu", negative ? "-" : "",
        static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100));
    return text;
}

std::string localDateTime(std::int64_t millis)
{
    std::time_t const seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

Result<std::string> exportItemsCsv(data::State const& state, std::string_view rootId)
{
    auto const listing = TF_TRY(listTree(state, rootId));
    Extras const extras = gatherExtras(state);

    std::string out = "\xEF\xBB\xBF";
    out.reserve(64 + listing.entries.size() * 256);
    std::vector<std::string> cells(ExportColumns.begin(), ExportColumns.end());
    appendCsvRecord(out, cells);
    for (auto const& entry : listing.entries) {
        json::Value const& item = *entry.item;
        cells.assign(ExportColumns.size(), std::string());
        cells[0] = entry.id;
        cells[1] = entry.parentId;
        cells[2] = entry.path;
        cells[3] = item.get("name").text();
        cells[4] = item.get("note").text();
        cells[5] = std::to_string(std::max<std::int64_t>(1, int64Val(item.get("quantity"))));
        if (auto const value = inventory::pricedValue(item)) {
            cells[6] = decimalPrice(int64Val(item.get("purchasePriceMinor")));
            cells[7] = decimalPrice(*value);
        }
        if (auto const tags = extras.tags.find(entry.id); tags != extras.tags.end())
            cells[8] = joinTags(tags->second);
        cells[9] = boolVal(item.get("favorite")) ? "yes" : "";
        if (auto const due = extras.reminderDue.find(entry.id); due != extras.reminderDue.end() && due->second > 0)
            cells[10] = localDateTime(due->second);
        cells[11] = localDateTime(int64Val(item.get("createdAtMillis")));
        cells[12] = localDateTime(int64Val(item.get("updatedAtMillis")));
        auto const photos = extras.photoCount.find(entry.id);
        cells[13] = std::to_string(photos == extras.photoCount.end() ? 0 : photos->second);
        appendCsvRecord(out, cells);
    }
    return out;
}

std::string exportFileName(std::chrono::system_clock::time_point now)
{
    std::string const stamp
        = localDateTime(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    return "trovefold-items-" + stamp.substr(0, 10) + ".csv";
}

} // namespace trovefold::reports

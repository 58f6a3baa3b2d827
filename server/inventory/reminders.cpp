// reminders.cpp: the one reminder an item can carry: save, list, snooze / complete / reactivate, delete.
#include "server/inventory/inventory.h"

#include <algorithm>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/stamping.h"

namespace trovefold::inventory {

namespace {

using data::State;

constexpr std::int64_t SnoozeMillis = 3600000;

std::optional<std::size_t> firstLiveReminder(State const& state, std::string_view key, std::string_view value)
{
    for (std::size_t i = 0; i < state.reminders.size(); ++i) {
        json::Value const& reminder = state.reminders[i];
        if (!boolVal(reminder.get("deleted")) && reminder.get(key).text() == value)
            return i;
    }
    return std::nullopt;
}

std::string repeatMode(json::Value const& value)
{
    std::string mode = text::toUpper(stringVal(value));
    if (mode == "DAILY" || mode == "WEEKLY" || mode == "MONTHLY")
        return mode;
    return "NONE";
}

void tombstoneReminder(json::Value& reminder, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    json::Value changed = reminder;
    changed.set("deleted", true);
    changed.set("notified", false);
    reminder = stampedRecord(std::move(changed), now, stamp, deviceId);
}

void clearReminderFlag(State& state, std::string_view itemId, std::int64_t now, std::string_view deviceId)
{
    auto const item = state.items.find(itemId);
    if (item == state.items.end())
        return;
    json::Value changed = item->second;
    changed.set("reminder", false);
    std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
    item->second = stampedItem(std::move(changed), now, stamp, deviceId);
}

} // namespace

Result<json::Value> Inventory::saveReminder(std::string_view itemId, json::Value const& input)
{
    auto const isLive = [&](State const& state) {
        auto const item = state.items.find(itemId);
        return item != state.items.end() && !boolVal(item->second.get("deleted"))
            && !boolVal(item->second.get("purged"));
    };
    if (!isLive(*m_store.snapshot()))
        return fail(ItemNotFoundMessage);
    std::string const reminderText(text::trim(stringVal(input.get("text"))));
    if (reminderText.empty())
        return fail(EmptyReminderTextMessage);
    std::int64_t const trigger = int64Val(input.get("triggerAtMillis"));
    if (trigger <= 0)
        return fail(ReminderTimeMissingMessage);
    std::string const mode = repeatMode(input.get("repeatMode"));
    json::Value result;
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        // Checked again under the lock: a reminder on an item that just went to the Trash would stay live.
        if (!isLive(state))
            return fail(ItemNotFoundMessage);
        std::int64_t const now = nowMillis();
        auto const existing = firstLiveReminder(state, "itemId", itemId);
        json::Value reminder = json::Value::newObject();
        if (existing) {
            reminder.set("id", state.reminders[*existing].get("id"));
            reminder.set("createdAtMillis", state.reminders[*existing].get("createdAtMillis"));
        } else {
            reminder.set("id", json::Value(newId()));
            reminder.set("createdAtMillis", json::Value::integer(now));
        }
        reminder.set("itemId", json::Value(itemId));
        reminder.set("text", json::Value(reminderText));
        reminder.set("triggerAtMillis", json::Value::integer(trigger));
        reminder.set("repeatMode", json::Value(mode));
        reminder.set("status", json::Value("ACTIVE"));
        reminder.set("notified", false);
        reminder.set("deleted", false);
        std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
        result = stampedRecord(std::move(reminder), now, stamp, m_deviceId);
        if (existing)
            state.reminders[*existing] = result;
        else
            state.reminders.push_back(result);
        auto const item = state.items.find(itemId);
        json::Value changed = item->second;
        changed.set("reminder", true);
        item->second = stampedItem(std::move(changed), now, data::Store::nextRevisionLocked(state, stamp), m_deviceId);
        return {};
    }));
    return result;
}

json::Array Inventory::reminders() const
{
    auto const state = m_store.snapshot();
    json::Array out;
    for (json::Value const& reminder : state->reminders) {
        if (boolVal(reminder.get("deleted")))
            continue;
        json::Value entry = json::Value::newObject();
        entry.set("reminder", reminder);
        auto const item = state->items.find(reminder.get("itemId").text());
        if (item != state->items.end() && !boolVal(item->second.get("deleted"))
            && !boolVal(item->second.get("purged"))) {
            json::Value summary = json::Value::newObject();
            summary.set("id", json::Value(stringVal(item->second.get("id"))));
            summary.set("name", json::Value(stringVal(item->second.get("name"))));
            summary.set("note", json::Value(stringVal(item->second.get("note"))));
            summary.set("parentId", json::Value(stringVal(item->second.get("parentId"))));
            entry.set("item", summary);
        }
        out.push_back(std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(), [](json::Value const& a, json::Value const& b) {
        json::Value const& left = a.get("reminder");
        json::Value const& right = b.get("reminder");
        bool const leftDone = stringVal(left.get("status")) == "COMPLETED";
        bool const rightDone = stringVal(right.get("status")) == "COMPLETED";
        if (leftDone != rightDone)
            return rightDone;
        std::int64_t const l = int64Val(left.get("triggerAtMillis"));
        std::int64_t const r = int64Val(right.get("triggerAtMillis"));
        if (l != r)
            return l < r;
        return stringVal(left.get("id")) < stringVal(right.get("id"));
    });
    return out;
}

Result<json::Value> Inventory::updateReminderStatus(std::string_view reminderId, std::string_view action)
{
    json::Value result;
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        std::int64_t const now = nowMillis();
        auto const position = firstLiveReminder(state, "id", reminderId);
        if (!position)
            return fail(ReminderNotFoundMessage);
        json::Value reminder = state.reminders[*position];
        if (action == "snooze") {
            reminder.set("triggerAtMillis", json::Value::integer(now + SnoozeMillis));
        } else if (action == "complete") {
            reminder.set("status", json::Value("COMPLETED"));
            reminder.set("notified", false);
        } else if (action == "reactivate") {
            if (now >= int64Val(reminder.get("triggerAtMillis")))
                reminder.set("triggerAtMillis", json::Value::integer(now + SnoozeMillis));
        } else {
            return fail(UnknownReminderActionMessage);
        }
        if (action != "complete") {
            reminder.set("status", json::Value("ACTIVE"));
            reminder.set("notified", false);
            reminder.set("deleted", false);
        }
        std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
        result = stampedRecord(std::move(reminder), now, stamp, m_deviceId);
        state.reminders[*position] = result;
        return {};
    }));
    return result;
}

Result<> Inventory::deleteReminder(std::string_view itemId)
{
    return m_store.update([&](State& state) -> Result<> {
        if (!firstLiveReminder(state, "itemId", itemId))
            return fail(ReminderNotFoundMessage);
        std::int64_t const now = nowMillis();
        for (json::Value& reminder : state.reminders) {
            if (boolVal(reminder.get("deleted")) || reminder.get("itemId").text() != itemId)
                continue;
            tombstoneReminder(reminder, now, data::Store::nextRevisionLocked(state, 0), m_deviceId);
        }
        clearReminderFlag(state, itemId, now, m_deviceId);
        return {};
    });
}

Result<> Inventory::deleteReminderById(std::string_view reminderId)
{
    return m_store.update([&](State& state) -> Result<> {
        auto const position = firstLiveReminder(state, "id", reminderId);
        if (!position)
            return fail(ReminderNotFoundMessage);
        std::int64_t const now = nowMillis();
        std::string const itemId(state.reminders[*position].get("itemId").text());
        tombstoneReminder(state.reminders[*position], now, data::Store::nextRevisionLocked(state, 0), m_deviceId);
        clearReminderFlag(state, itemId, now, m_deviceId);
        return {};
    });
}

} // namespace trovefold::inventory

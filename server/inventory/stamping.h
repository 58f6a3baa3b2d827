// stamping.h: giving a changed record its revision stamp, and the messages of the inventory (internal).
#pragma once

#include <cstdint>
#include <string_view>

#include "server/core/json.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/new_records.h"

namespace trovefold::inventory {

/// Sets the three revision fields; the caller passes the record through its normaliser afterwards.
inline void setRevision(json::Value& record, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    record.set("updatedAtMillis", json::Value::integer(now));
    record.set("revisionCounter", json::Value::integer(stamp));
    record.set("revisionDeviceId", json::Value(deviceId));
}

/// An item stamped with `now` and `stamp` and normalised, ready to store.
[[nodiscard]] inline json::Value stampedItem(
    json::Value record, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    setRevision(record, now, stamp, deviceId);
    return data::normalizeItem(record);
}

/// A reminder, tag or link stamped and normalised.
[[nodiscard]] inline json::Value stampedRecord(
    json::Value record, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    setRevision(record, now, stamp, deviceId);
    return data::normalizeRevisionRecord(record);
}

using data::ItemNotFoundMessage;
inline constexpr std::string_view SelfParentMessage = "Объект не может содержать сам себя";
inline constexpr std::string_view IntoDescendantMessage = "Нельзя переместить объект внутрь его потомка";
inline constexpr std::string_view NestedSelectionMessage
    = "Нельзя одновременно перемещать вложенные друг в друга объекты";
inline constexpr std::string_view NothingSelectedMessage = "Не выбраны объекты для перемещения";
inline constexpr std::string_view BadPositionMessage = "Некорректное положение объекта";
inline constexpr std::string_view ParentLocalOnlyMessage = "Сначала включите синхронизацию родительского объекта";
inline constexpr std::string_view EmptyTagNameMessage = "Название тега не может быть пустым";
inline constexpr std::string_view TagNameTooLongMessage = "Название тега не может быть длиннее 40 символов";
inline constexpr std::string_view TagNamePipeMessage = "Название тега не может содержать символ |";
inline constexpr std::string_view TagExistsMessage = "Тег с таким названием уже существует";
inline constexpr std::string_view TagNotFoundMessage = "Тег не найден";
inline constexpr std::string_view UnknownTagMessage = "Выбран неизвестный тег";
inline constexpr std::string_view EmptyReminderTextMessage = "Текст уведомления не может быть пустым";
inline constexpr std::string_view ReminderTimeMissingMessage = "Укажите дату и время напоминания";
inline constexpr std::string_view ReminderNotFoundMessage = "Напоминание не найдено";
inline constexpr std::string_view UnknownReminderActionMessage = "Неизвестное действие с напоминанием";

} // namespace trovefold::inventory

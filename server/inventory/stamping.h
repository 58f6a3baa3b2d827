// stamping.h: giving a changed record its revision stamp, and the messages of the inventory (internal).
#pragma once

#include <cstdint>
#include <string_view>

#include "server/core/json.h"
#include "server/data/records.h"
#include "server/data/store.h"

namespace trovefold::inventory {

/// Sets the three revision fields; the caller passes the record through its normaliser afterwards.
inline void setRevision(json::Value& record, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    record.set("updatedAtMillis", json::Value::integer(now));
    record.set("revisionCounter", json::Value::integer(stamp));
    record.set("revisionDeviceId", json::Value(deviceId));
}

/// An item stamped with `now` and `stamp` and normalised, ready to store.
[[nodiscard]] inline json::Value stampedItem(json::Value record, std::int64_t now, std::int64_t stamp,
    std::string_view deviceId)
{
    setRevision(record, now, stamp, deviceId);
    return data::normalizeItem(record);
}

/// A reminder, tag or link stamped and normalised.
[[nodiscard]] inline json::Value stampedRecord(json::Value record, std::int64_t now, std::int64_t stamp,
    std::string_view deviceId)
{
    setRevision(record, now, stamp, deviceId);
    return data::normalizeRevisionRecord(record);
}

namespace message {
inline constexpr std::string_view EnterItemName = "Введите название объекта";
inline constexpr std::string_view ParentNotFound = "Родительский объект не найден";
inline constexpr std::string_view ItemNotFound = "Объект не найден";
inline constexpr std::string_view SelfParent = "Объект не может содержать сам себя";
inline constexpr std::string_view IntoDescendant = "Нельзя переместить объект внутрь его потомка";
inline constexpr std::string_view NestedSelection = "Нельзя одновременно перемещать вложенные друг в друга объекты";
inline constexpr std::string_view NothingSelected = "Не выбраны объекты для перемещения";
inline constexpr std::string_view BadPosition = "Некорректное положение объекта";
inline constexpr std::string_view ParentLocalOnly = "Сначала включите синхронизацию родительского объекта";
inline constexpr std::string_view EmptyTagName = "Название тега не может быть пустым";
inline constexpr std::string_view TagNameTooLong = "Название тега не может быть длиннее 40 символов";
inline constexpr std::string_view TagNamePipe = "Название тега не может содержать символ |";
inline constexpr std::string_view TagExists = "Тег с таким названием уже существует";
inline constexpr std::string_view TagNotFound = "Тег не найден";
inline constexpr std::string_view TooManyTags = "Нельзя назначить больше 30 тегов";
inline constexpr std::string_view UnknownTag = "Выбран неизвестный тег";
inline constexpr std::string_view EmptyReminderText = "Текст уведомления не может быть пустым";
inline constexpr std::string_view ReminderTimeMissing = "Укажите дату и время напоминания";
inline constexpr std::string_view ReminderNotFound = "Напоминание не найдено";
inline constexpr std::string_view UnknownReminderAction = "Неизвестное действие с напоминанием";
} // namespace message

} // namespace trovefold::inventory

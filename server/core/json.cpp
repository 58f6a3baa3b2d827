// json.cpp: the value type and its sorted object.
#include "server/core/json.h"

#include <algorithm>
#include <charconv>

namespace trovefold::json {

namespace {

std::string const EmptyText;
Array const EmptyArray;
Object const EmptyObject;
Value const NullValue;

bool keyLess(Member const& member, std::string_view key) noexcept { return std::string_view(member.key) < key; }

} // namespace

Value::Value(std::string text) : m_type(Type::String), m_text(std::move(text)) { }

Value::Value(Array array) : m_type(Type::Array), m_container(std::make_shared<Array const>(std::move(array))) { }

Value::Value(Object object) : m_type(Type::Object), m_container(std::make_shared<Object const>(std::move(object))) { }

Value Value::newObject() { return Value(Object()); }

Value Value::newArray() { return Value(Array()); }

Value Value::integer(std::int64_t number)
{
    char buffer[24];
    auto const end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    return numberText(std::string(buffer, end), NumberKind::Integer);
}

Value Value::floating(double number)
{
    auto text = formatDouble(number);
    if (!text)
        return Value(); // no JSON form for NaN and infinities
    return numberText(std::move(*text), NumberKind::Float);
}

Value Value::numberText(std::string text, NumberKind kind)
{
    Value value;
    value.m_type = Type::Number;
    value.m_numberKind = kind;
    value.m_text = std::move(text);
    return value;
}

std::string const& Value::text() const noexcept
{
    return (m_type == Type::String || m_type == Type::Number) ? m_text : EmptyText;
}

Array const& Value::array() const noexcept
{
    return m_type == Type::Array ? *static_cast<Array const*>(m_container.get()) : EmptyArray;
}

Object const& Value::object() const noexcept
{
    return m_type == Type::Object ? *static_cast<Object const*>(m_container.get()) : EmptyObject;
}

Value const& Value::get(std::string_view key) const noexcept
{
    auto const* found = find(key);
    return found != nullptr ? *found : NullValue;
}

Value const* Value::find(std::string_view key) const noexcept
{
    if (m_type != Type::Object)
        return nullptr;
    return object().find(key);
}

Object& Value::mutableObject()
{
    if (m_type != Type::Object) {
        *this = Value(Object());
    } else if (m_container.use_count() > 1) {
        // Somebody else holds this object (a published state, a snapshot): change a private copy.
        m_container = std::make_shared<Object const>(object());
    }
    return *const_cast<Object*>(static_cast<Object const*>(m_container.get()));
}

Array& Value::mutableArray()
{
    if (m_type != Type::Array) {
        *this = Value(Array());
    } else if (m_container.use_count() > 1) {
        m_container = std::make_shared<Array const>(array());
    }
    return *const_cast<Array*>(static_cast<Array const*>(m_container.get()));
}

void Value::set(std::string_view key, Value value) { mutableObject().set(key, std::move(value)); }

void Value::erase(std::string_view key)
{
    if (m_type == Type::Object && object().has(key))
        mutableObject().erase(key);
}

void const* Value::identity() const noexcept { return m_container.get(); }

bool operator==(Value const& a, Value const& b) noexcept
{
    if (a.m_type != b.m_type)
        return false;
    switch (a.m_type) {
    case Type::Null:
        return true;
    case Type::Bool:
        return a.m_bool == b.m_bool;
    case Type::Number:
    case Type::String:
        return a.m_text == b.m_text;
    case Type::Array:
        return a.m_container == b.m_container || a.array() == b.array();
    case Type::Object:
        return a.m_container == b.m_container || a.object() == b.object();
    }
    return false;
}

Object::Object(std::vector<Member> members) : m_members(std::move(members))
{
    // Text this program wrote is already in order; checking costs one pass and spares the sort's scratch buffer.
    auto const outOfOrder = [](Member const& a, Member const& b) { return !(a.key < b.key); };
    if (std::adjacent_find(m_members.begin(), m_members.end(), outOfOrder) == m_members.end())
        return;
    // Stable sort keeps duplicates in input order, so keeping the last of each run makes the last one win.
    std::stable_sort(m_members.begin(), m_members.end(),
        [](Member const& a, Member const& b) { return a.key < b.key; });
    auto out = m_members.begin();
    for (auto in = m_members.begin(); in != m_members.end(); ++in) {
        auto next = std::next(in);
        if (next != m_members.end() && next->key == in->key)
            continue;
        if (out != in)
            *out = std::move(*in);
        ++out;
    }
    m_members.erase(out, m_members.end());
}

Value const* Object::find(std::string_view key) const noexcept
{
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, keyLess);
    return (it != m_members.end() && it->key == key) ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) noexcept
{
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, keyLess);
    return (it != m_members.end() && it->key == key) ? &it->value : nullptr;
}

void Object::set(std::string_view key, Value value)
{
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, keyLess);
    if (it != m_members.end() && it->key == key) {
        it->value = std::move(value);
        return;
    }
    m_members.insert(it, Member { std::string(key), std::move(value) });
}

void Object::erase(std::string_view key)
{
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, keyLess);
    if (it != m_members.end() && it->key == key)
        m_members.erase(it);
}

} // namespace trovefold::json

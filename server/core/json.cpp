// json.cpp: the value type and its sorted object.
#include "server/core/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace trovefold::json {

namespace detail {

Block* newText(std::string_view text)
{
    void* memory = ::operator new(sizeof(Block) + text.size());
    auto* block = new (memory) Block;
    block->size = static_cast<std::uint32_t>(text.size());
    std::memcpy(reinterpret_cast<char*>(block + 1), text.data(), text.size());
    return block;
}

void freeText(Block const* block) noexcept
{
    block->~Block();
    ::operator delete(const_cast<Block*>(block));
}

} // namespace detail

namespace {

struct ArrayBlock : detail::Block {
    explicit ArrayBlock(Array value) : array(std::move(value)) { }
    Array array;
};

struct ObjectBlock : detail::Block {
    explicit ObjectBlock(Object value) : object(std::move(value)) { }
    Object object;
};

Array const EmptyArray;
Object const EmptyObject;
Value const NullValue;

bool keyLess(Member const& member, std::string_view key) noexcept { return member.key.view() < key; }

// Texts longer than 4 GiB cannot be told apart by their 32-bit size; nothing this program reads comes near.
std::string_view checkedSize(std::string_view text)
{
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("JSON text longer than 4 GiB");
    return text;
}

} // namespace

Key::Key(std::string_view text)
{
    if (text.size() <= InlineCapacity) {
        m_storage.small.size = static_cast<std::uint8_t>(text.size());
        if (!text.empty()) // an empty view may have no address, which memcpy may not be given
            std::memcpy(m_storage.small.chars, text.data(), text.size());
        return;
    }
    m_storage.shared = {Shared, {}, detail::newText(checkedSize(text))};
}

void Value::setText(Type type, std::uint8_t detail, std::string_view text)
{
    if (text.size() <= InlineCapacity) {
        m_storage.small.head = {type, detail, static_cast<std::uint8_t>(text.size())};
        if (!text.empty()) // an empty view may have no address, which memcpy may not be given
            std::memcpy(m_storage.small.chars, text.data(), text.size());
        return;
    }
    m_storage.shared = {{type, detail, SharedText}, {}, detail::newText(checkedSize(text))};
}

void Value::release() noexcept
{
    detail::Block* const held = block();
    if (!detail::releaseIsLast(held))
        return;
    switch (type()) {
    case Type::Array:
        delete static_cast<ArrayBlock*>(held);
        return;
    case Type::Object:
        delete static_cast<ObjectBlock*>(held);
        return;
    default:
        detail::freeText(held);
        return;
    }
}

Value::Value(Array array)
{
    m_storage.shared = {{Type::Array, 0, 0}, {}, new ArrayBlock(std::move(array))};
}

Value::Value(Object object)
{
    m_storage.shared = {{Type::Object, 0, 0}, {}, new ObjectBlock(std::move(object))};
}

Value Value::newObject() { return Value(Object()); }

Value Value::newArray() { return Value(Array()); }

Value Value::integer(std::int64_t number)
{
    char buffer[24];
    auto const end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    return numberText(std::string_view(buffer, end), NumberKind::Integer);
}

Value Value::floating(double number)
{
    auto text = formatDouble(number);
    if (!text)
        return Value(); // no JSON form for NaN and infinities
    return numberText(*text, NumberKind::Float);
}

Value Value::numberText(std::string_view text, NumberKind kind)
{
    Value value;
    value.setText(Type::Number, static_cast<std::uint8_t>(kind), text);
    return value;
}

Array const& Value::array() const noexcept
{
    return isArray() ? static_cast<ArrayBlock const*>(block())->array : EmptyArray;
}

Object const& Value::object() const noexcept
{
    return isObject() ? static_cast<ObjectBlock const*>(block())->object : EmptyObject;
}

Value const& Value::get(std::string_view key) const noexcept
{
    auto const* found = find(key);
    return found != nullptr ? *found : NullValue;
}

Value const* Value::find(std::string_view key) const noexcept
{
    if (!isObject())
        return nullptr;
    return object().find(key);
}

Object& Value::mutableObject()
{
    if (!isObject()) {
        *this = Value(Object());
    } else if (block()->refs.load(std::memory_order_acquire) > 1) {
        // Somebody else holds this object (a published state, a snapshot): change a private copy.
        *this = Value(Object(object()));
    }
    return static_cast<ObjectBlock*>(block())->object;
}

Array& Value::mutableArray()
{
    if (!isArray()) {
        *this = Value(Array());
    } else if (block()->refs.load(std::memory_order_acquire) > 1) {
        *this = Value(Array(array()));
    }
    return static_cast<ArrayBlock*>(block())->array;
}

void Value::set(std::string_view key, Value value) { mutableObject().set(key, std::move(value)); }

void Value::erase(std::string_view key)
{
    if (isObject() && object().has(key))
        mutableObject().erase(key);
}

bool operator==(Value const& a, Value const& b) noexcept
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Type::Null:
        return true;
    case Type::Bool:
        return a.boolean() == b.boolean();
    case Type::Number:
    case Type::String:
        return a.text() == b.text();
    case Type::Array:
        return a.identity() == b.identity() || a.array() == b.array();
    case Type::Object:
        return a.identity() == b.identity() || a.object() == b.object();
    }
    return false;
}

Object::Object(std::vector<Member> members) : m_members(std::move(members))
{
    // Text this program wrote is already in order; checking costs one pass and spares the sort's scratch buffer.
    auto const outOfOrder = [](Member const& a, Member const& b) { return !(a.key < b.key.view()); };
    if (std::adjacent_find(m_members.begin(), m_members.end(), outOfOrder) == m_members.end())
        return;
    // Stable sort keeps duplicates in input order, so keeping the last of each run makes the last one win.
    std::stable_sort(m_members.begin(), m_members.end(),
        [](Member const& a, Member const& b) { return a.key < b.key.view(); });
    auto out = m_members.begin();
    for (auto in = m_members.begin(); in != m_members.end(); ++in) {
        auto next = std::next(in);
        if (next != m_members.end() && next->key == in->key.view())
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
    m_members.insert(it, Member {Key(key), std::move(value)});
}

void Object::erase(std::string_view key)
{
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, keyLess);
    if (it != m_members.end() && it->key == key)
        m_members.erase(it);
}

} // namespace trovefold::json

// json.cpp: the value type and its sorted object.
#include "server/core/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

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

// An object made by objectOf has its members right after this head, in the same allocation.
struct ObjectBlock : detail::Block {
    ObjectBlock() = default;
    explicit ObjectBlock(Object value) : object(std::move(value)) { }
    Object object;
};
static_assert(alignof(ObjectBlock) >= alignof(Member));

ObjectBlock* newObjectBlock(std::size_t inlineMembers)
{
    return new (::operator new(sizeof(ObjectBlock) + inlineMembers * sizeof(Member))) ObjectBlock;
}

void freeObjectBlock(ObjectBlock* block) noexcept
{
    block->~ObjectBlock();
    ::operator delete(block);
}

// Empty containers are shared by every value that holds one; a change copies them first like any shared
// container. Never freed: values in static storage may release them during exit in any order.
detail::Block* sharedEmpty(Type type)
{
    static detail::Block* const emptyArray = new ArrayBlock(Array());
    static detail::Block* const emptyObject = newObjectBlock(0);
    detail::Block* const block = type == Type::Array ? emptyArray : emptyObject;
    detail::retain(block);
    return block;
}

/// Sorts members by key; of duplicate keys the last one wins.
void sortMembers(std::vector<Member>& members)
{
    // Text this program wrote is already in order; checking costs one pass and spares the sort's scratch buffer.
    auto const outOfOrder = [](Member const& a, Member const& b) { return !(a.key < b.key.view()); };
    if (std::adjacent_find(members.begin(), members.end(), outOfOrder) == members.end())
        return;
    // Stable sort keeps duplicates in input order, so keeping the last of each run makes the last one win.
    std::stable_sort(
        members.begin(), members.end(), [](Member const& a, Member const& b) { return a.key < b.key.view(); });
    auto out = members.begin();
    for (auto in = members.begin(); in != members.end(); ++in) {
        auto next = std::next(in);
        if (next != members.end() && next->key == in->key.view())
            continue;
        if (out != in)
            *out = std::move(*in);
        ++out;
    }
    members.erase(out, members.end());
}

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
    m_storage.shared = { Shared, {}, detail::newText(checkedSize(text)) };
}

void Value::setText(Type type, std::uint8_t detail, std::string_view text)
{
    if (text.size() <= InlineCapacity) {
        m_storage.small.head = { type, detail, static_cast<std::uint8_t>(text.size()) };
        if (!text.empty()) // an empty view may have no address, which memcpy may not be given
            std::memcpy(m_storage.small.chars, text.data(), text.size());
        return;
    }
    m_storage.shared = { { type, detail, SharedText }, {}, detail::newText(checkedSize(text)) };
}

void Value::release() noexcept
{
    detail::Block* const held = block();
    if (!detail::releaseIsLast(held))
        return;
    switch (type()) {
    case Type::Array: delete static_cast<ArrayBlock*>(held); return;
    case Type::Object: freeObjectBlock(static_cast<ObjectBlock*>(held)); return;
    case Type::String:
    case Type::Number:
    case Type::Null:
    case Type::Bool:
        // Every other shared block is a text: a string, or a number kept as it was written.
        detail::freeText(held);
        return;
    }
}

Value::Value(Array array) { m_storage.shared = { { Type::Array, 0, 0 }, {}, new ArrayBlock(std::move(array)) }; }

Value::Value(Object object)
{
    auto* block = new (::operator new(sizeof(ObjectBlock))) ObjectBlock(std::move(object));
    m_storage.shared = { { Type::Object, 0, 0 }, {}, block };
}

Value Value::newObject()
{
    Value value;
    value.m_storage.shared = { { Type::Object, 0, 0 }, {}, sharedEmpty(Type::Object) };
    return value;
}

Value Value::newArray()
{
    Value value;
    value.m_storage.shared = { { Type::Array, 0, 0 }, {}, sharedEmpty(Type::Array) };
    return value;
}

Value Value::objectOf(std::vector<Member>& members)
{
    if (members.empty())
        return newObject();
    sortMembers(members);
    ObjectBlock* const block = newObjectBlock(members.size());
    auto* const inlineMembers = reinterpret_cast<Member*>(block + 1);
    std::uninitialized_move(members.begin(), members.end(), inlineMembers);
    block->object.m_members = inlineMembers;
    block->object.m_size = static_cast<std::uint32_t>(members.size());
    block->object.m_capacity = block->object.m_size;
    block->object.m_ownsStorage = false;
    members.clear();
    Value value;
    value.m_storage.shared = { { Type::Object, 0, 0 }, {}, block };
    return value;
}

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
    case Type::Null: return true;
    case Type::Bool: return a.boolean() == b.boolean();
    case Type::Number:
    case Type::String: return a.text() == b.text();
    case Type::Array: return a.identity() == b.identity() || a.array() == b.array();
    case Type::Object: return a.identity() == b.identity() || a.object() == b.object();
    }
    return false;
}

Object::Object(std::vector<Member> members)
{
    sortMembers(members);
    reserve(members.size());
    std::uninitialized_move(members.begin(), members.end(), m_members);
    m_size = static_cast<std::uint32_t>(members.size());
}

Object::Object(Object const& other)
{
    reserve(other.m_size);
    std::uninitialized_copy(other.begin(), other.end(), m_members);
    m_size = other.m_size;
}

// An allocation failure below ends the program, as the comment there says; nothing else can throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
Object::Object(Object&& other) noexcept
{
    if (other.m_ownsStorage) {
        swap(other);
        return;
    }
    // Members inside another object's block stay there; taking them means moving them one by one, which allocates.
    // Nothing moves such an object (it is only reached through its Value), so running out of memory here ends the
    // program as any allocation failure in a noexcept move would.
    reserve(other.m_size);
    std::uninitialized_move(other.begin(), other.end(), m_members);
    m_size = other.m_size;
    std::destroy(other.begin(), other.end());
    other.m_size = 0;
}

Object::~Object()
{
    std::destroy(begin(), end());
    if (m_ownsStorage)
        ::operator delete(m_members);
}

void Object::swap(Object& other) noexcept
{
    std::swap(m_members, other.m_members);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_ownsStorage, other.m_ownsStorage);
}

void Object::reserve(std::size_t count)
{
    if (count > m_capacity)
        grow(count);
}

void Object::grow(std::size_t capacity)
{
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("JSON object with more than 4 billion members");
    auto* const members = static_cast<Member*>(::operator new(capacity * sizeof(Member)));
    std::uninitialized_move(begin(), end(), members);
    std::destroy(begin(), end());
    if (m_ownsStorage)
        ::operator delete(m_members);
    m_members = members;
    m_capacity = static_cast<std::uint32_t>(capacity);
    m_ownsStorage = true;
}

bool operator==(Object const& a, Object const& b) noexcept { return std::ranges::equal(a, b); }

Value const* Object::find(std::string_view key) const noexcept
{
    auto it = std::lower_bound(begin(), end(), key, keyLess);
    return (it != end() && it->key == key) ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) noexcept
{
    auto it = std::lower_bound(begin(), end(), key, keyLess);
    return (it != end() && it->key == key) ? &it->value : nullptr;
}

void Object::set(std::string_view key, Value value)
{
    auto const at = static_cast<std::size_t>(std::lower_bound(begin(), end(), key, keyLess) - begin());
    if (at != m_size && m_members[at].key == key) {
        m_members[at].value = std::move(value);
        return;
    }
    Member added { Key(key), std::move(value) };
    if (m_size == m_capacity)
        grow(std::max<std::size_t>(4, std::size_t { m_capacity } * 2));
    if (at == m_size) {
        new (m_members + m_size) Member(std::move(added));
    } else {
        new (m_members + m_size) Member(std::move(m_members[m_size - 1]));
        std::move_backward(m_members + at, m_members + m_size - 1, m_members + m_size);
        m_members[at] = std::move(added);
    }
    ++m_size;
}

void Object::erase(std::string_view key)
{
    auto it = std::lower_bound(begin(), end(), key, keyLess);
    if (it == end() || it->key != key)
        return;
    std::move(it + 1, end(), it);
    std::destroy_at(end() - 1);
    --m_size;
}

} // namespace trovefold::json

// json.h: the JSON value type every record, request and file goes through.
//
// Numbers keep their literal text, so a field the program never touches is written back exactly as it was
// read ("1.50" stays "1.50"). Objects keep their members sorted by key in byte order, which is the order every
// writer needs. Arrays and objects are immutable once shared: copying a Value is O(1) (a reference count) and
// the first change through a mutable accessor copies the container if somebody else still holds it.
//
// A state of 100,000 items holds millions of values, and walking it waits on memory far more than it computes,
// so a value is 16 bytes and a member 32: short texts (most numbers, timestamps, flags) and keys sit inline.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/result.h"

namespace trovefold::json {

enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

/// Where a number came from; only the purchase-price rule tells them apart.
enum class NumberKind : std::uint8_t {
    Literal, ///< read from JSON text, kept as written
    Integer, ///< a 64-bit integer the program wrote
    Float,   ///< a 64-bit float the program wrote (text in the shortest round-trip form)
};

class Value;
class Object;
struct Member;
using Array = std::vector<Value>;

namespace detail {

/// The head of every block a Value or Key shares by reference count: a text, an Array or an Object.
struct Block {
    mutable std::atomic<std::uint32_t> refs { 1 };
    std::uint32_t size = 0; ///< the byte count of a text block
};

inline void retain(Block const* block) noexcept { block->refs.fetch_add(1, std::memory_order_relaxed); }

/// Drops one reference; true when it was the last, so the caller frees the block. A block held once cannot gain
/// a holder meanwhile (nobody else can reach it), which spares the locked instruction on the common path.
inline bool releaseIsLast(Block const* block) noexcept
{
    return block->refs.load(std::memory_order_acquire) == 1 || block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

/// A new text block holding `text`; reference count one.
[[nodiscard]] Block* newText(std::string_view text);
[[nodiscard]] inline std::string_view textOf(Block const* block) noexcept
{
    return { reinterpret_cast<char const*>(block + 1), block->size };
}
void freeText(Block const* block) noexcept;

} // namespace detail

/// An object member's key: up to 15 bytes inside, longer ones in a shared text block (the reader shares one
/// block among every record that uses the same long key).
class Key {
public:
    static constexpr std::size_t InlineCapacity = 15;

    Key() noexcept = default;
    Key(std::string_view text); // NOLINT(google-explicit-constructor): keys are written as literals
    Key(char const* text) : Key(std::string_view(text)) { }        // NOLINT(google-explicit-constructor)
    Key(std::string const& text) : Key(std::string_view(text)) { } // NOLINT(google-explicit-constructor)
    Key(Key const& other) noexcept : m_storage(other.m_storage)
    {
        if (isShared())
            detail::retain(block());
    }
    Key(Key&& other) noexcept : m_storage(other.m_storage) { other.m_storage.small.size = 0; }
    Key& operator=(Key other) noexcept
    {
        std::swap(m_storage, other.m_storage);
        return *this;
    }
    ~Key()
    {
        if (isShared() && detail::releaseIsLast(block()))
            detail::freeText(block());
    }

    [[nodiscard]] std::string_view view() const noexcept
    {
        return isShared() ? detail::textOf(block()) : std::string_view(m_storage.small.chars, m_storage.small.size);
    }
    operator std::string_view() const noexcept { return view(); } // NOLINT(google-explicit-constructor)

    friend bool operator==(Key const& a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(Key const& a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    static constexpr std::uint8_t Shared = 0xFF;
    [[nodiscard]] bool isShared() const noexcept { return m_storage.small.size == Shared; }
    [[nodiscard]] detail::Block const* block() const noexcept { return m_storage.shared.block; }

    union Storage {
        struct {
            std::uint8_t size;
            char chars[InlineCapacity];
        } small;
        struct {
            std::uint8_t size; // Shared
            std::uint8_t unused[7];
            detail::Block const* block;
        } shared;
    } m_storage { .small = { 0, {} } };
};

/// A JSON value in 16 bytes: null, booleans, numbers and strings of up to 13 bytes are held inside; longer texts,
/// arrays and objects live in blocks shared by reference count, so copying a value never copies content.
class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept { }
    template <std::same_as<bool> B> Value(B b) noexcept
    {
        m_storage.small.head = { Type::Bool, static_cast<std::uint8_t>(b ? 1 : 0), 0 };
    }
    Value(std::string_view text) { setText(Type::String, 0, text); }
    Value(std::string const& text) : Value(std::string_view(text)) { }
    Value(char const* text) : Value(std::string_view(text)) { }
    Value(Array array);
    Value(Object object);

    Value(Value const& other) noexcept : m_storage(other.m_storage)
    {
        if (holdsBlock())
            detail::retain(block());
    }
    Value(Value&& other) noexcept : m_storage(other.m_storage) { other.m_storage.small.head = {}; }
    Value& operator=(Value const& other) noexcept
    {
        Value copy(other);
        std::swap(m_storage, copy.m_storage);
        return *this;
    }
    Value& operator=(Value&& other) noexcept
    {
        Value taken(std::move(other));
        std::swap(m_storage, taken.m_storage);
        return *this;
    }
    ~Value()
    {
        if (holdsBlock())
            release();
    }

    [[nodiscard]] static Value integer(std::int64_t number);
    [[nodiscard]] static Value floating(double number);
    /// A number given as JSON text; the caller vouches that it is valid JSON number syntax.
    [[nodiscard]] static Value numberText(std::string_view text, NumberKind kind = NumberKind::Literal);
    /// An empty Object / Array (a plain `Value(Object())` declares a function).
    [[nodiscard]] static Value newObject();
    [[nodiscard]] static Value newArray();
    /// An Object of `members` (any order, the last of duplicate keys wins) in one allocation; `members` is left
    /// empty with its capacity.
    [[nodiscard]] static Value objectOf(std::vector<Member>& members);

    [[nodiscard]] Type type() const noexcept { return head().type; }
    [[nodiscard]] bool isNull() const noexcept { return type() == Type::Null; }
    [[nodiscard]] bool isBool() const noexcept { return type() == Type::Bool; }
    [[nodiscard]] bool isNumber() const noexcept { return type() == Type::Number; }
    [[nodiscard]] bool isString() const noexcept { return type() == Type::String; }
    [[nodiscard]] bool isArray() const noexcept { return type() == Type::Array; }
    [[nodiscard]] bool isObject() const noexcept { return type() == Type::Object; }

    [[nodiscard]] bool boolean() const noexcept { return isBool() && head().detail != 0; }
    /// The string of a String, the JSON text of a Number, empty otherwise. Valid while this value (or a copy
    /// of it) lives and is not changed.
    [[nodiscard]] std::string_view text() const noexcept
    {
        if (type() != Type::String && type() != Type::Number)
            return {};
        if (head().textSize == SharedText)
            return detail::textOf(block());
        return { m_storage.small.chars, head().textSize };
    }
    [[nodiscard]] NumberKind numberKind() const noexcept
    {
        return isNumber() ? static_cast<NumberKind>(head().detail) : NumberKind::Literal;
    }
    /// The elements of an Array; an empty array for every other type.
    [[nodiscard]] Array const& array() const noexcept;
    /// The members of an Object; an empty object for every other type.
    [[nodiscard]] Object const& object() const noexcept;

    /// Member `key` of an Object; a null Value when absent or when this is not an Object.
    [[nodiscard]] Value const& get(std::string_view key) const noexcept;
    [[nodiscard]] Value const* find(std::string_view key) const noexcept;
    [[nodiscard]] bool has(std::string_view key) const noexcept { return find(key) != nullptr; }

    /// Mutable access; copies the container first when it is shared. A non-Object becomes an empty Object.
    Object& mutableObject();
    /// Mutable access; copies the container first when it is shared. A non-Array becomes an empty Array.
    Array& mutableArray();
    /// Sets member `key` (this becomes an Object if it was not one).
    void set(std::string_view key, Value value);
    void erase(std::string_view key);

    /// The address of the shared container of an Array or Object: equal addresses mean equal content.
    [[nodiscard]] void const* identity() const noexcept
    {
        return (isArray() || isObject()) ? m_storage.shared.block : nullptr;
    }

    friend bool operator==(Value const& a, Value const& b) noexcept;

private:
    static constexpr std::uint8_t SharedText = 0xFF;
    static constexpr std::size_t InlineCapacity = 13;

    struct Head {
        Type type = Type::Null;
        std::uint8_t detail = 0;   ///< the boolean, or the NumberKind of a number
        std::uint8_t textSize = 0; ///< bytes held inside, or SharedText
    };
    union Storage {
        struct {
            Head head;
            char chars[InlineCapacity];
        } small;
        struct {
            Head head;
            std::uint8_t unused[5];
            detail::Block* block;
        } shared;
    } m_storage { .small = {} };

    [[nodiscard]] Head const& head() const noexcept { return m_storage.small.head; }
    [[nodiscard]] detail::Block* block() const noexcept { return m_storage.shared.block; }
    [[nodiscard]] bool holdsBlock() const noexcept
    {
        Type const t = type();
        return t == Type::Array || t == Type::Object
            || ((t == Type::String || t == Type::Number) && head().textSize == SharedText);
    }
    void setText(Type type, std::uint8_t detail, std::string_view text);
    void release() noexcept;
};

static_assert(sizeof(Key) == 16 && sizeof(Value) == 16);

struct Member {
    Key key;
    Value value;
};

/// Members sorted by key in byte order, keys unique. An object the reader made keeps its members in its own
/// block, right after the block's head (one allocation, one cache miss less per record read); it moves them to
/// storage of their own only when it grows.
class Object {
public:
    Object() noexcept = default;
    /// Builds from members in any order; of duplicate keys the last one wins (as JSON decoders do).
    explicit Object(std::vector<Member> members);
    Object(Object const& other);
    Object(Object&& other) noexcept;
    Object& operator=(Object other) noexcept
    {
        swap(other);
        return *this;
    }
    ~Object();

    [[nodiscard]] Value const* find(std::string_view key) const noexcept;
    [[nodiscard]] Value* find(std::string_view key) noexcept;
    [[nodiscard]] bool has(std::string_view key) const noexcept { return find(key) != nullptr; }
    void set(std::string_view key, Value value);
    void erase(std::string_view key);

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
    [[nodiscard]] Member const* begin() const noexcept { return m_members; }
    [[nodiscard]] Member const* end() const noexcept { return m_members + m_size; }
    [[nodiscard]] Member* begin() noexcept { return m_members; }
    [[nodiscard]] Member* end() noexcept { return m_members + m_size; }
    void reserve(std::size_t count);

    friend bool operator==(Object const& a, Object const& b) noexcept;

private:
    friend class Value;

    void swap(Object& other) noexcept;
    void grow(std::size_t capacity);

    Member* m_members = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;
    bool m_ownsStorage = true; ///< false while the members sit in the block that holds this object
};

inline bool operator==(Member const& a, Member const& b) noexcept
{
    return a.key == b.key.view() && a.value == b.value;
}

// ---- reading ----------------------------------------------------------------------------------------------------

/// Nesting beyond this depth is refused, so hostile input cannot exhaust the stack of the writer or destructor.
constexpr int MaxDepth = 1000;

/// Parses the first JSON value of `text`; anything after it is ignored. Numbers keep their literal text.
/// Fails (Plain) with a message naming the problem and its byte offset.
[[nodiscard]] Result<Value> parse(std::string_view text);

// ---- writing ----------------------------------------------------------------------------------------------------

/// Whether <, > and & are written as \u003c, \u003e and \u0026 (the canonical text does; backups do not).
enum class HtmlEscape : std::uint8_t { Yes, No };

/// Compact JSON: no white space, members sorted by key, the escapes of the canonical text.
[[nodiscard]] std::string toCompact(Value const& value, HtmlEscape html = HtmlEscape::Yes);
void appendCompact(std::string& out, Value const& value, HtmlEscape html = HtmlEscape::Yes);

/// Pretty JSON: two blanks per level, one blank after each colon, "{}" and "[]" for empty containers,
/// no trailing line feed. `depth` is the nesting level the value starts at (for writing a value inside a
/// document being assembled by hand).
[[nodiscard]] std::string toPretty(Value const& value, HtmlEscape html = HtmlEscape::Yes);
void appendPretty(std::string& out, Value const& value, int depth, HtmlEscape html = HtmlEscape::Yes);

/// A JSON string literal with the canonical escapes; bytes that are not valid UTF-8 become U+FFFD.
void appendString(std::string& out, std::string_view text, HtmlEscape html = HtmlEscape::Yes);

/// The shortest text that reads back as `number`, plain between 1e-6 and 1e21, else with an exponent
/// ("1e+21", "1e-7"). Not-a-number and infinities have no JSON form and give nullopt.
[[nodiscard]] std::optional<std::string> formatDouble(double number);

} // namespace trovefold::json

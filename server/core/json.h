// json.h: the JSON value type every record, request and file goes through.
//
// Numbers keep their literal text, so a field the program never touches is written back exactly as it was
// read ("1.50" stays "1.50"). Objects keep their members sorted by key in byte order, which is the order every
// writer needs. Arrays and objects are immutable once shared: copying a Value is O(1) (a reference count) and
// the first change through a mutable accessor copies the container if somebody else still holds it.
#pragma once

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
using Array = std::vector<Value>;

class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept { }
    template <std::same_as<bool> B>
    Value(B b) noexcept : m_type(Type::Bool), m_bool(b)
    {
    }
    Value(std::string text);
    Value(std::string_view text) : Value(std::string(text)) { }
    Value(char const* text) : Value(std::string(text)) { }
    Value(Array array);
    Value(Object object);

    [[nodiscard]] static Value integer(std::int64_t number);
    [[nodiscard]] static Value floating(double number);
    /// A number given as JSON text; the caller vouches that it is valid JSON number syntax.
    [[nodiscard]] static Value numberText(std::string text, NumberKind kind = NumberKind::Literal);
    /// An empty Object / Array (a plain `Value(Object())` declares a function).
    [[nodiscard]] static Value newObject();
    [[nodiscard]] static Value newArray();

    [[nodiscard]] Type type() const noexcept { return m_type; }
    [[nodiscard]] bool isNull() const noexcept { return m_type == Type::Null; }
    [[nodiscard]] bool isBool() const noexcept { return m_type == Type::Bool; }
    [[nodiscard]] bool isNumber() const noexcept { return m_type == Type::Number; }
    [[nodiscard]] bool isString() const noexcept { return m_type == Type::String; }
    [[nodiscard]] bool isArray() const noexcept { return m_type == Type::Array; }
    [[nodiscard]] bool isObject() const noexcept { return m_type == Type::Object; }

    [[nodiscard]] bool boolean() const noexcept { return m_bool; }
    /// The string of a String, the JSON text of a Number, empty otherwise.
    [[nodiscard]] std::string const& text() const noexcept;
    [[nodiscard]] NumberKind numberKind() const noexcept { return m_numberKind; }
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
    [[nodiscard]] void const* identity() const noexcept;

    friend bool operator==(Value const& a, Value const& b) noexcept;

private:
    Type m_type = Type::Null;
    bool m_bool = false;
    NumberKind m_numberKind = NumberKind::Literal;
    std::string m_text; // String content or Number text
    std::shared_ptr<void const> m_container; // Array const or Object const
};

struct Member {
    std::string key;
    Value value;
};

/// Members sorted by key in byte order, keys unique.
class Object {
public:
    Object() = default;
    /// Builds from members in any order; of duplicate keys the last one wins (as JSON decoders do).
    explicit Object(std::vector<Member> members);

    [[nodiscard]] Value const* find(std::string_view key) const noexcept;
    [[nodiscard]] Value* find(std::string_view key) noexcept;
    [[nodiscard]] bool has(std::string_view key) const noexcept { return find(key) != nullptr; }
    void set(std::string_view key, Value value);
    void erase(std::string_view key);

    [[nodiscard]] std::size_t size() const noexcept { return m_members.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_members.empty(); }
    [[nodiscard]] auto begin() const noexcept { return m_members.begin(); }
    [[nodiscard]] auto end() const noexcept { return m_members.end(); }
    [[nodiscard]] auto begin() noexcept { return m_members.begin(); }
    [[nodiscard]] auto end() noexcept { return m_members.end(); }
    void reserve(std::size_t count) { m_members.reserve(count); }

    friend bool operator==(Object const& a, Object const& b) noexcept = default;

private:
    std::vector<Member> m_members;
};

inline bool operator==(Member const& a, Member const& b) noexcept { return a.key == b.key && a.value == b.value; }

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

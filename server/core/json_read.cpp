// json_read.cpp: the JSON reader, building our value type straight from the text.
//
// Opening a workspace reads a state.json of up to a few hundred megabytes, so the reader decodes each string
// once, from the text into its final place, scans strings sixteen bytes at a time, and keeps no intermediate
// copy of the document.
#include "server/core/json.h"
#include "server/core/json_large.h"
#include "server/core/json_read_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "server/core/text.h"

namespace trovefold::json {

namespace {

using detail::plainRunEnd;
using detail::RecentTexts;

enum class Problem : std::uint8_t {
    DocumentEmpty,
    ValueInvalid,
    ObjectMissName,
    ObjectMissColon,
    ObjectMissCommaOrCurlyBracket,
    ArrayMissCommaOrSquareBracket,
    UnicodeEscapeInvalidHex,
    UnicodeSurrogateInvalid,
    EscapeInvalid,
    MissQuotationMark,
    NumberMissFraction,
    NumberMissExponent,
    TooDeep,
};

std::string describe(Problem problem)
{
    switch (problem) {
    case Problem::DocumentEmpty: return "no JSON value: the text is empty";
    case Problem::ValueInvalid: return "not a JSON value";
    case Problem::ObjectMissName: return "an object member without a quoted name";
    case Problem::ObjectMissColon: return "no ':' after the name of an object member";
    case Problem::ObjectMissCommaOrCurlyBracket: return "no ',' or '}' after an object member";
    case Problem::ArrayMissCommaOrSquareBracket: return "no ',' or ']' after an array element";
    case Problem::UnicodeEscapeInvalidHex: return "a \\u escape without four hexadecimal digits";
    case Problem::UnicodeSurrogateInvalid: return "a \\u escape with an unpaired surrogate";
    case Problem::EscapeInvalid: return "an unknown escape after a backslash in a string";
    case Problem::MissQuotationMark: return "a string without its closing quotation mark";
    case Problem::NumberMissFraction: return "a number without a digit after its decimal point";
    case Problem::NumberMissExponent: return "a number without a digit in its exponent";
    case Problem::TooDeep: return "JSON nesting deeper than " + std::to_string(MaxDepth);
    }
    return "not a JSON value";
}

/// Thrown inside the reader only; parse() turns it into a failed Result.
struct Failure {
    Problem problem;
    std::size_t offset;
};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

/// What a second reader found from a member name on: the members up to the end of their object.
struct Continuation {
    std::vector<Member> members;
    char const* end = nullptr; ///< at the closing brace of their object; null when that reader failed or stopped
    std::size_t deepest = 0;   ///< the deepest nesting it met, counting their object as one
};

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_begin(text.data())
        , m_p(text.data())
        , m_end(text.data() + text.size()) { }

    /// The first value of the text; anything after it is not ours to read. A text over which a second reader is
    /// running from `spliceAt` (see readMembersFrom) takes that reader's members when this one reaches the same
    /// place as the next member name of an object.
    Value read(char const* spliceAt = nullptr, std::future<Continuation>* spliced = nullptr)
    {
        m_spliceAt = spliceAt;
        m_spliced = spliced;
        skipSpace();
        if (m_p == m_end)
            throw Failure { Problem::DocumentEmpty, offset() };
        run(0, nullptr);
        return std::move(m_result);
    }

    /// The members of an object from the member name at `at` up to the object's closing brace, for a reader
    /// that reads the text before them. Stops early, returning no end, when asked to.
    Continuation readMembersFrom(char const* at, std::stop_token const& stop)
    {
        m_p = at;
        Continuation found;
        try {
            readMemberName(open(true));
            if (!run(1, &stop))
                return found;
        } catch (Failure const&) {
            return found; // the first reader meets the same problem and reports it
        }
        found.members = std::move(m_frames[0].members);
        found.end = m_p - 1;
        found.deepest = m_deepest;
        return found;
    }

private:
    // One frame per open container. Frames outlive the containers they collect: their vectors keep their capacity
    // for the next container at the same depth, and every finished container is moved into storage of exactly
    // its size (an object into its own block). Growing each record's own vector instead (1, 2, 4, ... members) costs a
    // chain of allocations per record, and the freed pieces fragment the heap so badly that malloc time grows faster
    // than the document.
    struct Frame {
        bool isObject = false;
        Key key;
        std::vector<Member> members;
        Array elements;
    };

    // Builds values bottom-up on an explicit stack of frames, so nesting depth never turns into recursion. Returns
    // when the value at depth `floor` is complete (its container's closing bracket consumed, for a floor of one);
    // false when `stop` asked it to end early.
    bool run(std::size_t floor, std::stop_token const* stop)
    {
        for (;;) {
            std::optional<Value> value = readValueOrOpen();
            while (value) {
                if (m_depth == 0) {
                    m_result = std::move(*value);
                    return true;
                }
                Frame& top = m_frames[m_depth - 1];
                if (top.isObject)
                    top.members.push_back(Member { std::move(top.key), std::move(*value) });
                else
                    top.elements.push_back(std::move(*value));
                skipSpace();
                if (!endsContainer(top)) {
                    if (stop != nullptr && m_depth == floor && stop->stop_requested())
                        return false;
                    break; // a comma: the next member or element follows
                }
                if (m_depth == floor)
                    return true;
                value = close();
            }
        }
    }

    /// Takes the second reader's members when it started where this reader stands; false when it failed (this
    /// reader then reads on and meets the same problem) or its nesting would go too deep from here.
    bool splice(Frame& top)
    {
        m_spliceAt = nullptr;
        Continuation found = m_spliced->get();
        if (found.end == nullptr || m_depth - 1 + found.deepest > static_cast<std::size_t>(MaxDepth))
            return false;
        std::ranges::move(found.members, std::back_inserter(top.members));
        m_p = found.end;
        return true;
    }

    [[nodiscard]] std::size_t offset() const noexcept { return static_cast<std::size_t>(m_p - m_begin); }
    [[nodiscard]] char peek() const noexcept { return m_p != m_end ? *m_p : '\0'; }

    void skipSpace() noexcept
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    /// A scalar, or an empty container; nullopt when a container with content was opened (its frame is on the
    /// stack and the text is at its first element's value).
    std::optional<Value> readValueOrOpen()
    {
        switch (peek()) {
        case '{': {
            ++m_p;
            Frame& frame = open(true);
            skipSpace();
            if (peek() == '}') {
                ++m_p;
                return close();
            }
            readMemberName(frame);
            return std::nullopt;
        }
        case '[':
            ++m_p;
            open(false);
            skipSpace();
            if (peek() == ']') {
                ++m_p;
                return close();
            }
            return std::nullopt;
        case '"': return m_recentTexts.value(readString());
        case 't': return literal("true", Value(true));
        case 'f': return literal("false", Value(false));
        case 'n': return literal("null", Value());
        default: return readNumber();
        }
    }

    Value literal(std::string_view word, Value value)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            throw Failure { Problem::ValueInvalid, offset() };
        m_p += word.size();
        return value;
    }

    Frame& open(bool isObject)
    {
        if (m_depth >= static_cast<std::size_t>(MaxDepth))
            throw Failure { Problem::TooDeep, offset() };
        if (m_depth == m_frames.size())
            m_frames.emplace_back();
        Frame& frame = m_frames[m_depth++];
        m_deepest = std::max(m_deepest, m_depth);
        frame.isObject = isObject;
        return frame;
    }

    Value close()
    {
        Frame& frame = m_frames[--m_depth];
        if (frame.isObject)
            return Value::objectOf(frame.members);
        if (frame.elements.empty())
            return Value::newArray();
        Array elements;
        elements.reserve(frame.elements.size());
        std::move(frame.elements.begin(), frame.elements.end(), std::back_inserter(elements));
        frame.elements.clear();
        return Value(std::move(elements));
    }

    /// After a member or element: true when its container ends here (the bracket is consumed); false after a
    /// comma, with the next member's name read too.
    bool endsContainer(Frame& top)
    {
        char const c = peek();
        if (c == ',') {
            ++m_p;
            skipSpace();
            if (top.isObject && m_p == m_spliceAt && splice(top)) {
                ++m_p; // the closing brace the second reader stopped at
                return true;
            }
            if (top.isObject)
                readMemberName(top);
            return false;
        }
        if (c == (top.isObject ? '}' : ']')) {
            ++m_p;
            return true;
        }
        throw Failure { top.isObject ? Problem::ObjectMissCommaOrCurlyBracket : Problem::ArrayMissCommaOrSquareBracket,
            offset() };
    }

    void readMemberName(Frame& frame)
    {
        if (peek() != '"')
            throw Failure { Problem::ObjectMissName, offset() };
        std::string_view const name = readString();
        // Keys are kept as they will be written: a key with invalid UTF-8 sorted by its raw bytes would land out
        // of canonical order once written with U+FFFD, and two such keys could collide only on the next read.
        if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            frame.key = Key(text::toValidUtf8(name));
        else
            frame.key = sharedKey(name);
        skipSpace();
        if (peek() != ':')
            throw Failure { Problem::ObjectMissColon, offset() };
        ++m_p;
        skipSpace();
    }

    // A long field name repeats in every record of a collection: one block serves them all. Record ids (36-byte
    // UUIDs as keys of the collections) are unique, so longer keys skip the table, and the table stops growing
    // where a document with ever new names would make it a cost.
    Key sharedKey(std::string_view key)
    {
        constexpr std::size_t LongestShared = 32;
        constexpr std::size_t MaxShared = 256;
        if (key.size() <= Key::InlineCapacity || key.size() > LongestShared)
            return Key(key);
        auto const found = m_longKeys.find(key);
        if (found != m_longKeys.end())
            return found->second;
        Key made(key);
        if (m_longKeys.size() < MaxShared)
            m_longKeys.emplace(made.view(), made);
        return made;
    }

    /// The string at the opening quote, decoded: a view of the text itself when it holds no escape, else of a
    /// scratch buffer that lives until the next string is read.
    std::string_view readString()
    {
        ++m_p; // the opening quote
        char const* const start = m_p;
        m_p = plainRunEnd(m_p, m_end);
        if (m_p != m_end && *m_p == '"')
            return { start, static_cast<std::size_t>(m_p++ - start) };
        m_scratch.assign(start, m_p);
        for (;;) {
            if (m_p == m_end)
                throw Failure { Problem::MissQuotationMark, offset() };
            char const c = *m_p;
            if (c == '"') {
                ++m_p;
                return m_scratch;
            }
            if (c != '\\')
                throw Failure { Problem::EscapeInvalid, offset() }; // a control character
            readEscape();
            char const* const run = m_p;
            m_p = plainRunEnd(m_p, m_end);
            m_scratch.append(run, m_p);
        }
    }

    void readEscape()
    {
        std::size_t const escapeOffset = offset();
        ++m_p; // the backslash
        char const e = peek();
        static constexpr std::string_view Escaped = "\"\\/bfnrt";
        static constexpr std::string_view Decoded = "\"\\/\b\f\n\r\t";
        if (auto const at = Escaped.find(e); e != '\0' && at != std::string_view::npos) {
            m_scratch.push_back(Decoded[at]);
            ++m_p;
            return;
        }
        if (e != 'u')
            throw Failure { Problem::EscapeInvalid, escapeOffset };
        ++m_p;
        std::uint32_t codePoint = readHex4(escapeOffset);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                throw Failure { Problem::UnicodeSurrogateInvalid, escapeOffset };
            m_p += 2;
            std::uint32_t const low = readHex4(escapeOffset);
            if (low < 0xDC00 || low > 0xDFFF)
                throw Failure { Problem::UnicodeSurrogateInvalid, escapeOffset };
            codePoint = (((codePoint - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
        }
        // A lone low surrogate is kept as its three bytes, as it always was; the writer turns them into U+FFFD.
        text::appendUtf8(m_scratch, static_cast<char32_t>(codePoint));
    }

    std::uint32_t readHex4(std::size_t escapeOffset)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char const c = peek();
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                throw Failure { Problem::UnicodeEscapeInvalidHex, escapeOffset };
            value = value * 16 + digit;
            ++m_p;
        }
        return value;
    }

    /// A number in strict JSON syntax, kept as its text.
    Value readNumber()
    {
        char const* const start = m_p;
        if (peek() == '-')
            ++m_p;
        if (peek() == '0') {
            ++m_p;
        } else if (isDigit(peek())) {
            while (isDigit(peek()))
                ++m_p;
        } else {
            throw Failure { Problem::ValueInvalid, offset() };
        }
        if (peek() == '.') {
            ++m_p;
            if (!isDigit(peek()))
                throw Failure { Problem::NumberMissFraction, offset() };
            while (isDigit(peek()))
                ++m_p;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_p;
            if (peek() == '+' || peek() == '-')
                ++m_p;
            if (!isDigit(peek()))
                throw Failure { Problem::NumberMissExponent, offset() };
            while (isDigit(peek()))
                ++m_p;
        }
        // Every number of valid syntax is kept as written, also one beyond a double's range: records keep fields
        // nobody reads, and a file that other builds wrote must open; the readers that use a number judge it.
        return Value::numberText(std::string_view(start, static_cast<std::size_t>(m_p - start)));
    }

    char const* m_begin;
    char const* m_p;
    char const* m_end;
    std::vector<Frame> m_frames; // m_frames[0, m_depth) are open
    std::size_t m_depth = 0;
    std::size_t m_deepest = 0;
    Value m_result;
    char const* m_spliceAt = nullptr;
    std::future<Continuation>* m_spliced = nullptr;
    std::string m_scratch;
    RecentTexts m_recentTexts;
    std::unordered_map<std::string_view, Key> m_longKeys; // views into their own keys' blocks
};

} // namespace

namespace {

Result<Value> failed(Failure const& failure)
{
    return fail(describe(failure.problem) + " at offset " + std::to_string(failure.offset));
}

/// Where a second reader can start in a large text: a member name at the start of a line indented by four blanks
/// (a record of a collection, as the store writes its file), after the middle. Null when there is none.
char const* secondHalf(std::string_view text)
{
    constexpr std::string_view RecordStart = "\n    \"";
    std::size_t const at = text.find(RecordStart, text.size() / 2);
    return at == std::string_view::npos ? nullptr : text.data() + at + RecordStart.size() - 1;
}

} // namespace

Result<Value> parse(std::string_view text)
{
    try {
        return Reader(text).read();
    } catch (Failure const& failure) {
        return failed(failure);
    }
}

Result<Value> parseLarge(std::string_view text)
{
    constexpr std::size_t WorthASecondThread = 4 << 20;
    char const* const at = text.size() >= WorthASecondThread ? secondHalf(text) : nullptr;
    if (at == nullptr)
        return parse(text);
    // The guess is checked, not trusted: the first reader takes the second's members only on reaching `at` as the
    // next member name of an object, where reading on itself would give exactly those members.
    std::promise<Continuation> promise;
    std::future<Continuation> spliced = promise.get_future();
    std::jthread second([&promise, text, at](std::stop_token const& stop) {
        try {
            promise.set_value(Reader(text).readMembersFrom(at, stop));
        } catch (...) {
            promise.set_value(Continuation {}); // out of memory: the first reader goes on alone
        }
    });
    try {
        return Reader(text).read(at, &spliced);
    } catch (Failure const& failure) {
        return failed(failure);
    }
}

} // namespace trovefold::json

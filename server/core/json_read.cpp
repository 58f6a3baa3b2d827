// json_read.cpp: the JSON reader, building our value type straight from the text.
//
// Opening a workspace reads a state.json of up to a few hundred megabytes, so the reader decodes each string
// once, from the text into its final place, scans strings sixteen bytes at a time, and keeps no intermediate
// copy of the document.
#include "server/core/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>

#include "server/core/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovefold::json {

namespace {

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
    NumberTooBig,
    NumberMissFraction,
    NumberMissExponent,
    TooDeep,
};

std::string describe(Problem problem)
{
    switch (problem) {
    case Problem::DocumentEmpty:
        return "The document is empty.";
    case Problem::ValueInvalid:
        return "Invalid value.";
    case Problem::ObjectMissName:
        return "Missing a name for object member.";
    case Problem::ObjectMissColon:
        return "Missing a colon after a name of object member.";
    case Problem::ObjectMissCommaOrCurlyBracket:
        return "Missing a comma or '}' after an object member.";
    case Problem::ArrayMissCommaOrSquareBracket:
        return "Missing a comma or ']' after an array element.";
    case Problem::UnicodeEscapeInvalidHex:
        return "Incorrect hex digit after \\u escape in string.";
    case Problem::UnicodeSurrogateInvalid:
        return "The surrogate pair in string is invalid.";
    case Problem::EscapeInvalid:
        return "Invalid escape character in string.";
    case Problem::MissQuotationMark:
        return "Missing a closing quotation mark in string.";
    case Problem::NumberTooBig:
        return "Number too big to be stored in double.";
    case Problem::NumberMissFraction:
        return "Miss fraction part in number.";
    case Problem::NumberMissExponent:
        return "Miss exponent in number.";
    case Problem::TooDeep:
        return "JSON nesting deeper than " + std::to_string(MaxDepth);
    }
    return "Invalid value.";
}

/// Thrown inside the reader only; parse() turns it into a failed Result.
struct Failure {
    Problem problem;
    std::size_t offset;
};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

/// The first byte at or after `p` that ends a plain run of string text: a quote, a backslash or a control
/// character; `end` when there is none.
char const* plainRunEnd(char const* p, char const* end) noexcept
{
#if defined(__SSE2__)
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    __m128i const lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl)); // unsigned byte <= 0x1F
        if (int const mask = _mm_movemask_epi8(special); mask != 0)
            return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        auto const c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            return p;
    }
    return end;
}

void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

/// Equal texts share one block. A document repeats many of its longer texts: the device id stamped on every
/// record, the parent id of siblings, the item id of each item's photos and tags. A small table remembers the
/// last text seen per hash bucket, so memory stays bounded whatever the document holds; small documents (every
/// request) never get one.
class RecentTexts {
public:
    Value value(std::string_view text)
    {
        if (text.size() <= InlineText || text.size() > LongestShared)
            return Value(text);
        if (!m_slots) {
            if (++m_seen < TextsBeforeSharing)
                return Value(text);
            m_slots = std::make_unique<Slots>();
        }
        Value& slot = (*m_slots)[bucket(text)];
        if (slot.text() != text)
            slot = Value(text);
        return slot;
    }

private:
    static constexpr std::size_t InlineText = 13; // Value keeps these inside: nothing to share
    static constexpr std::size_t LongestShared = 64;
    static constexpr std::size_t TextsBeforeSharing = 1024;
    static constexpr int BucketBits = 12;
    using Slots = std::array<Value, std::size_t {1} << BucketBits>;

    // The first and last eight bytes tell ids, hashes and names apart well enough for a cache.
    static std::size_t bucket(std::string_view text) noexcept
    {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
        std::uint64_t const mixed = (head ^ std::rotl(tail, 29) ^ text.size()) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(mixed >> (64 - BucketBits));
    }

    std::unique_ptr<Slots> m_slots;
    std::size_t m_seen = 0;
};

class Reader {
public:
    explicit Reader(std::string_view text) : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()) { }

    // Builds values bottom-up on an explicit stack of frames, so nesting depth never turns into recursion.
    Value read()
    {
        skipSpace();
        if (m_p == m_end)
            throw Failure {Problem::DocumentEmpty, offset()};
        for (;;) {
            std::optional<Value> value = readValueOrOpen();
            while (value) {
                if (m_depth == 0)
                    return std::move(*value); // anything after the first value is not ours to read
                Frame& top = m_frames[m_depth - 1];
                if (top.isObject)
                    top.members.push_back(Member {std::move(top.key), std::move(*value)});
                else
                    top.elements.push_back(std::move(*value));
                skipSpace();
                if (!endsContainer(top))
                    break; // a comma: the next member or element follows
                value = close();
            }
        }
    }

private:
    // One frame per open container. Frames outlive the containers they collect: their vectors keep their capacity
    // for the next container at the same depth, and every finished container is moved into a vector of exactly
    // its size. Growing each record's own vector instead (1, 2, 4, ... members) costs a chain of allocations per
    // record, and the freed pieces fragment the heap so badly that malloc time grows faster than the document.
    struct Frame {
        bool isObject = false;
        Key key;
        std::vector<Member> members;
        Array elements;
    };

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
        case '"':
            return m_recentTexts.value(readString());
        case 't':
            return literal("true", Value(true));
        case 'f':
            return literal("false", Value(false));
        case 'n':
            return literal("null", Value());
        default:
            return readNumber();
        }
    }

    Value literal(std::string_view word, Value value)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            throw Failure {Problem::ValueInvalid, offset()};
        m_p += word.size();
        return value;
    }

    Frame& open(bool isObject)
    {
        if (m_depth >= static_cast<std::size_t>(MaxDepth))
            throw Failure {Problem::TooDeep, offset()};
        if (m_depth == m_frames.size())
            m_frames.emplace_back();
        Frame& frame = m_frames[m_depth++];
        frame.isObject = isObject;
        return frame;
    }

    Value close()
    {
        Frame& frame = m_frames[--m_depth];
        if (frame.isObject) {
            std::vector<Member> members;
            members.reserve(frame.members.size());
            std::move(frame.members.begin(), frame.members.end(), std::back_inserter(members));
            frame.members.clear();
            return Value(Object(std::move(members)));
        }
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
            if (top.isObject)
                readMemberName(top);
            return false;
        }
        if (c == (top.isObject ? '}' : ']')) {
            ++m_p;
            return true;
        }
        throw Failure {top.isObject ? Problem::ObjectMissCommaOrCurlyBracket : Problem::ArrayMissCommaOrSquareBracket,
            offset()};
    }

    void readMemberName(Frame& frame)
    {
        if (peek() != '"')
            throw Failure {Problem::ObjectMissName, offset()};
        std::string_view const name = readString();
        // Keys are kept as they will be written: a key with invalid UTF-8 sorted by its raw bytes would land out
        // of canonical order once written with U+FFFD, and two such keys could collide only on the next read.
        if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            frame.key = Key(text::toValidUtf8(name));
        else
            frame.key = sharedKey(name);
        skipSpace();
        if (peek() != ':')
            throw Failure {Problem::ObjectMissColon, offset()};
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
            return {start, static_cast<std::size_t>(m_p++ - start)};
        m_scratch.assign(start, m_p);
        for (;;) {
            if (m_p == m_end)
                throw Failure {Problem::MissQuotationMark, offset()};
            char const c = *m_p;
            if (c == '"') {
                ++m_p;
                return m_scratch;
            }
            if (c != '\\')
                throw Failure {Problem::EscapeInvalid, offset()}; // a control character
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
            throw Failure {Problem::EscapeInvalid, escapeOffset};
        ++m_p;
        std::uint32_t codePoint = readHex4(escapeOffset);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                throw Failure {Problem::UnicodeSurrogateInvalid, escapeOffset};
            m_p += 2;
            std::uint32_t const low = readHex4(escapeOffset);
            if (low < 0xDC00 || low > 0xDFFF)
                throw Failure {Problem::UnicodeSurrogateInvalid, escapeOffset};
            codePoint = (((codePoint - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
        }
        // A lone low surrogate is kept as its three bytes, as it always was; the writer turns them into U+FFFD.
        appendUtf8(m_scratch, codePoint);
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
                throw Failure {Problem::UnicodeEscapeInvalidHex, escapeOffset};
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
            throw Failure {Problem::ValueInvalid, offset()};
        }
        bool plainInteger = true;
        if (peek() == '.') {
            ++m_p;
            if (!isDigit(peek()))
                throw Failure {Problem::NumberMissFraction, offset()};
            while (isDigit(peek()))
                ++m_p;
        }
        if (peek() == 'e' || peek() == 'E') {
            plainInteger = false;
            ++m_p;
            if (peek() == '+' || peek() == '-')
                ++m_p;
            if (!isDigit(peek()))
                throw Failure {Problem::NumberMissExponent, offset()};
            while (isDigit(peek()))
                ++m_p;
        }
        std::string_view const text(start, static_cast<std::size_t>(m_p - start));
        // Numbers beyond the range of a double are refused, as they always were; only a long literal or one
        // with an exponent can be, and those are rare enough to check the slow way.
        if ((!plainInteger || text.size() > 300) && overflowsDouble(text))
            throw Failure {Problem::NumberTooBig, static_cast<std::size_t>(start - m_begin)};
        return Value::numberText(text);
    }

    static bool overflowsDouble(std::string_view text)
    {
        std::string const terminated(text);
        errno = 0;
        double const value = std::strtod(terminated.c_str(), nullptr);
        return errno == ERANGE && std::isinf(value);
    }

    char const* m_begin;
    char const* m_p;
    char const* m_end;
    std::vector<Frame> m_frames; // m_frames[0, m_depth) are open
    std::size_t m_depth = 0;
    std::string m_scratch;
    RecentTexts m_recentTexts;
    std::unordered_map<std::string_view, Key> m_longKeys; // views into their own keys' blocks
};

} // namespace

Result<Value> parse(std::string_view text)
{
    try {
        return Reader(text).read();
    } catch (Failure const& failure) {
        return fail(describe(failure.problem) + " at offset " + std::to_string(failure.offset));
    }
}

} // namespace trovefold::json

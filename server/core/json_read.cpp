// json_read.cpp: the JSON reader, RapidJSON's SAX parser feeding our value type.
#include "server/core/json.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "server/core/text.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace trovefold::json {

namespace {

// Builds values bottom-up on an explicit stack, so nesting depth never turns into recursion here.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    bool Null() { return add(Value()); }
    bool Bool(bool b) { return add(Value(b)); }
    bool Int(int) { return false; } // never called: numbers arrive as raw text
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(char const* text, rapidjson::SizeType length, bool)
    {
        return add(Value::numberText(std::string_view(text, length)));
    }
    bool String(char const* text, rapidjson::SizeType length, bool)
    {
        return add(Value(std::string_view(text, length)));
    }
    bool Key(char const* text, rapidjson::SizeType length, bool)
    {
        // Keys are kept as they will be written: a key with invalid UTF-8 sorted by its raw bytes would land
        // out of canonical order once written with U+FFFD, and two such keys could collide only on the next read.
        std::string_view const key(text, length);
        if (std::ranges::any_of(key, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            m_frames[m_depth - 1].key = json::Key(text::toValidUtf8(key));
        else
            m_frames[m_depth - 1].key = sharedKey(key);
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    [[nodiscard]] bool tooDeep() const noexcept { return m_tooDeep; }
    [[nodiscard]] Value takeResult() { return std::move(m_result); }

private:
    // One frame per open container. Frames outlive the containers they collect: their vectors keep their
    // capacity for the next container at the same depth, and every finished container is moved into a vector
    // of exactly its size. Growing each record's own vector instead (1, 2, 4, ... members) costs a chain of
    // allocations per record, and the freed pieces fragment the heap so badly that malloc time grows faster
    // than the document.
    struct Frame {
        bool isObject = false;
        json::Key key; // named in full: the handler base has a Key() of its own
        std::vector<Member> members;
        Array elements;
    };

    bool open(bool isObject)
    {
        if (m_depth >= static_cast<std::size_t>(MaxDepth)) {
            m_tooDeep = true;
            return false;
        }
        if (m_depth == m_frames.size())
            m_frames.emplace_back();
        m_frames[m_depth++].isObject = isObject;
        return true;
    }

    bool close()
    {
        Frame& frame = m_frames[--m_depth];
        if (frame.isObject) {
            std::vector<Member> members;
            members.reserve(frame.members.size());
            std::move(frame.members.begin(), frame.members.end(), std::back_inserter(members));
            frame.members.clear();
            return add(Value(Object(std::move(members))));
        }
        Array elements;
        elements.reserve(frame.elements.size());
        std::move(frame.elements.begin(), frame.elements.end(), std::back_inserter(elements));
        frame.elements.clear();
        return add(Value(std::move(elements)));
    }

    // A long field name repeats in every record of a collection: one block serves them all. Record ids (36-byte
    // UUIDs as keys of the collections) are unique, so longer keys skip the table, and the table stops growing
    // where a document with ever new names would make it a cost.
    json::Key sharedKey(std::string_view key)
    {
        constexpr std::size_t LongestShared = 32;
        constexpr std::size_t MaxShared = 256;
        if (key.size() <= json::Key::InlineCapacity || key.size() > LongestShared)
            return json::Key(key);
        auto const found = m_longKeys.find(key);
        if (found != m_longKeys.end())
            return found->second;
        json::Key made(key);
        if (m_longKeys.size() < MaxShared)
            m_longKeys.emplace(made.view(), made);
        return made;
    }

    bool add(Value value)
    {
        if (m_depth == 0) {
            m_result = std::move(value);
            return true;
        }
        Frame& top = m_frames[m_depth - 1];
        if (top.isObject)
            top.members.push_back(Member { std::move(top.key), std::move(value) });
        else
            top.elements.push_back(std::move(value));
        return true;
    }

    std::vector<Frame> m_frames; // m_frames[0, m_depth) are open
    std::unordered_map<std::string_view, json::Key> m_longKeys; // views into their own keys' blocks
    std::size_t m_depth = 0;
    Value m_result;
    bool m_tooDeep = false;
};

} // namespace

Result<Value> parse(std::string_view text)
{
    constexpr unsigned Flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag
        | rapidjson::kParseIterativeFlag;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    Builder builder;
    auto const outcome = reader.Parse<Flags>(stream, builder);
    if (outcome.IsError()) {
        std::string message = builder.tooDeep() ? std::string("JSON nesting deeper than ") + std::to_string(MaxDepth)
                                                : std::string(rapidjson::GetParseError_En(outcome.Code()));
        message += " at offset " + std::to_string(outcome.Offset());
        return fail(std::move(message));
    }
    return builder.takeResult();
}

} // namespace trovefold::json

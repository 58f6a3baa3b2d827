// multistatus.cpp: a streaming Expat reader for multistatus documents.
#include "server/cloud/multistatus.h"

#include <expat.h>

#include <charconv>
#include <memory>

#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

using ExpatParser = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// Expat joins namespace and local name with this separator; a space cannot occur in either.
constexpr char Separator = ' ';

enum class Field : std::uint8_t { None, Href, Status, DisplayName, ETag, LastModified, ContentLength };

// A server lists one or two propstat elements per entry (found and not found); more only swell the memory a
// crafted answer takes, so the rest are read into a scratch element and forgotten.
constexpr std::size_t MaxPropstats = 4;

struct Reader {
    XML_Parser parser = nullptr;
    std::vector<DavResponse> responses;
    std::size_t maxResponses = 0;
    bool full = false;              // stopped at maxResponses
    DavPropstat* current = nullptr; // the propstat being read: the entry's own, or `scratch`
    DavPropstat scratch;
    // Path of DAV element local names from the root; "" for elements of other namespaces.
    std::vector<std::string> path;
    Field field = Field::None;
    std::size_t fieldDepth = 0;
    std::string text;
    std::string failure;

    void stop(std::string reason)
    {
        if (failure.empty())
            failure = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }

    [[nodiscard]] bool at(std::initializer_list<std::string_view> tail) const
    {
        if (path.size() != tail.size() + 1) // +1 for the root, whatever its name
            return false;
        std::size_t i = 1;
        for (auto const name : tail) {
            if (path[i++] != name)
                return false;
        }
        return true;
    }
};

std::string davLocalName(XML_Char const* name)
{
    std::string_view full(name);
    constexpr std::string_view Dav = "DAV:";
    if (full.size() > Dav.size() && full.starts_with(Dav) && full[Dav.size()] == Separator)
        return std::string(full.substr(Dav.size() + 1));
    return {};
}

void XMLCALL onStart(void* user, XML_Char const* name, XML_Char const**)
{
    auto& reader = *static_cast<Reader*>(user);
    reader.path.push_back(davLocalName(name));
    if (reader.field != Field::None)
        return;
    auto setField = [&reader](Field field) {
        reader.field = field;
        reader.fieldDepth = reader.path.size();
        reader.text.clear();
    };
    if (reader.at({ "response" })) {
        if (reader.responses.size() == reader.maxResponses) {
            reader.full = true;
            XML_StopParser(reader.parser, XML_FALSE);
            return;
        }
        reader.responses.emplace_back();
        reader.current = &reader.scratch;
    } else if (reader.at({ "response", "href" })) {
        setField(Field::Href);
    } else if (reader.at({ "response", "propstat" })) {
        auto& propstats = reader.responses.back().propstats;
        reader.scratch = {};
        reader.current = &reader.scratch;
        if (propstats.size() < MaxPropstats)
            reader.current = &propstats.emplace_back();
    } else if (reader.at({ "response", "propstat", "status" })) {
        setField(Field::Status);
    } else if (reader.at({ "response", "propstat", "prop", "displayname" })) {
        setField(Field::DisplayName);
    } else if (reader.at({ "response", "propstat", "prop", "getetag" })) {
        setField(Field::ETag);
    } else if (reader.at({ "response", "propstat", "prop", "getlastmodified" })) {
        setField(Field::LastModified);
    } else if (reader.at({ "response", "propstat", "prop", "getcontentlength" })) {
        setField(Field::ContentLength);
    } else if (reader.at({ "response", "propstat", "prop", "resourcetype", "collection" })) {
        reader.current->props.collection = true;
    }
}

void XMLCALL onEnd(void* user, XML_Char const*)
{
    auto& reader = *static_cast<Reader*>(user);
    if (reader.field != Field::None && reader.path.size() == reader.fieldDepth) {
        auto& response = reader.responses.back();
        switch (reader.field) {
        case Field::Href: response.href = text::trim(reader.text); break;
        case Field::Status: reader.current->status = reader.text; break;
        case Field::DisplayName: reader.current->props.displayName = reader.text; break;
        case Field::ETag: reader.current->props.etag = reader.text; break;
        case Field::LastModified: reader.current->props.lastModified = text::trim(reader.text); break;
        case Field::ContentLength: {
            auto const digits = text::trim(reader.text);
            std::int64_t value = 0;
            if (!digits.empty()) {
                auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                if (error != std::errc() || end != digits.data() + digits.size() || value < 0) {
                    reader.stop("invalid getcontentlength \"" + std::string(digits.substr(0, 40)) + "\"");
                    break;
                }
            }
            reader.current->props.contentLength = value;
            reader.current->props.hasContentLength = !digits.empty();
            break;
        }
        case Field::None: break;
        }
        reader.field = Field::None;
    }
    reader.path.pop_back();
}

void XMLCALL onText(void* user, XML_Char const* data, int length)
{
    auto& reader = *static_cast<Reader*>(user);
    if (reader.field != Field::None)
        reader.text.append(data, static_cast<std::size_t>(length));
}

// Entity declarations serve no purpose in a listing and are the vehicle of expansion bombs; refuse them.
void XMLCALL onEntityDecl(void* user, XML_Char const*, int, XML_Char const*, int, XML_Char const*, XML_Char const*,
    XML_Char const*, XML_Char const*)
{
    static_cast<Reader*>(user)->stop("entity declarations are not allowed");
}

} // namespace

Result<std::vector<DavResponse>> parseMultistatus(std::string_view xml, std::size_t maxResponses)
{
    ExpatParser parser(XML_ParserCreateNS(nullptr, Separator), &XML_ParserFree);
    if (!parser)
        return fail("cannot create an XML parser");
    Reader reader;
    reader.parser = parser.get();
    reader.maxResponses = maxResponses;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onText);
    XML_SetEntityDeclHandler(parser.get(), &onEntityDecl);

    // Fed in slices: XML_Parse takes an int length, and a listing may exceed 2 GiB only in theory.
    constexpr std::size_t Slice = 1 << 20;
    std::size_t offset = 0;
    do {
        auto const length = std::min(Slice, xml.size() - offset);
        bool const last = offset + length == xml.size();
        if (XML_Parse(parser.get(), xml.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE)
            == XML_STATUS_ERROR) {
            if (reader.full)
                return std::move(reader.responses);
            if (!reader.failure.empty())
                return fail("XML: " + reader.failure);
            return fail("XML syntax error on line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": "
                + XML_ErrorString(XML_GetErrorCode(parser.get())));
        }
        offset += length;
    } while (offset < xml.size());
    if (!reader.failure.empty())
        return fail("XML: " + reader.failure);
    return std::move(reader.responses);
}

DavPropstat const* chooseProps(DavResponse const& response)
{
    for (auto const& propstat : response.propstats) {
        if (propstat.status.empty() || propstat.status.find(" 200 ") != std::string::npos)
            return &propstat;
    }
    return response.propstats.empty() ? nullptr : &response.propstats.front();
}

} // namespace trovefold::cloud

// url.cpp: URL parsing, resolution and reduction for logs.
#include "server/cloud/url.h"

#include <algorithm>
#include <vector>

#include "server/core/ascii.h"

namespace trovefold::cloud {

namespace {

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isHexDigit;

bool escapesValid(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

// A control character inside a URL is how header injection and log forging start; refuse it.
bool hasControlCharacter(std::string_view text)
{
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

std::string removeDotSegments(std::string_view path)
{
    std::vector<std::string_view> out;
    bool const absolute = !path.empty() && path.front() == '/';
    std::size_t pos = absolute ? 1 : 0;
    bool trailingSlash = false;
    while (pos <= path.size()) {
        auto const next = path.find('/', pos);
        auto const segment = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        bool const last = next == std::string_view::npos;
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            if (!out.empty())
                out.pop_back();
            trailingSlash = last;
        } else {
            out.push_back(segment);
            trailingSlash = false;
        }
        if (last)
            break;
        pos = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0)
            result.push_back('/');
        result.append(out[i]);
    }
    if (trailingSlash && (result.empty() || result.back() != '/'))
        result.push_back('/');
    return result;
}

} // namespace

std::string escapePathSegment(std::string_view text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(Digits[byte >> 4]);
            out.push_back(Digits[byte & 0x0f]);
        }
    }
    return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> parameters)
{
    std::stable_sort(
        parameters.begin(), parameters.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::string out;
    for (auto const& [name, value] : parameters) {
        if (!out.empty())
            out.push_back('&');
        out += escapePathSegment(name) + "=" + escapePathSegment(value);
    }
    return out;
}

std::string Url::path() const { return percentDecode(rawPath).value_or(rawPath); }

std::string Url::toString() const
{
    std::string out;
    if (!scheme.empty())
        out.append(scheme).append(":");
    if (hasAuthority)
        out.append("//").append(host);
    out.append(rawPath);
    if (hasQuery)
        out.append("?").append(query);
    return out;
}

Result<Url> parseUrl(std::string_view text)
{
    if (hasControlCharacter(text))
        return fail("invalid URL: control character");
    Url url;
    std::string_view rest = text;
    if (auto const hash = rest.find('#'); hash != std::string_view::npos) {
        url.hasFragment = true;
        url.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        if (!escapesValid(url.fragment))
            return fail("invalid URL escape in fragment");
    }
    // A scheme is letters, digits, "+", "-", "." up to the first ":", and it must start with a letter.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char const c = rest[i];
        if (c == ':') {
            if (i == 0)
                return fail("invalid URL: missing protocol scheme");
            url.scheme = rest.substr(0, i);
            rest = rest.substr(i + 1);
            break;
        }
        if (c == '/' || c == '?')
            break;
        if (isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.')))
            continue;
        break;
    }
    if (auto const question = rest.find('?'); question != std::string_view::npos) {
        url.hasQuery = true;
        url.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority = true;
        rest.remove_prefix(2);
        auto const slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
            url.hasUserInfo = true;
            url.userInfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (!escapesValid(url.userInfo))
                return fail("invalid URL escape in user information");
        }
        if (!escapesValid(authority) || authority.find(' ') != std::string_view::npos)
            return fail("invalid URL: bad host");
        url.host = authority;
    } else if (url.scheme.empty()) {
        // Without a scheme, a colon in the first segment would make the reference ambiguous.
        auto const firstSegment = rest.substr(0, rest.find('/'));
        if (firstSegment.find(':') != std::string_view::npos)
            return fail("invalid URL: first path segment contains a colon");
    }
    if (!escapesValid(rest))
        return fail("invalid URL escape in path");
    // A blank typed into a folder name is kept, written the way it goes over the wire.
    for (char const c : rest) {
        if (c == ' ')
            url.rawPath += "%20";
        else
            url.rawPath += c;
    }
    return url;
}

Result<Url> resolveUrl(Url const& base, std::string_view reference)
{
    auto ref = TF_TRY(parseUrl(reference));
    Url out;
    if (!ref.scheme.empty()) {
        out = std::move(ref);
        out.rawPath = removeDotSegments(out.rawPath);
        return out;
    }
    out.scheme = base.scheme;
    if (ref.hasAuthority) {
        out.hasAuthority = true;
        out.hasUserInfo = ref.hasUserInfo;
        out.userInfo = ref.userInfo;
        out.host = ref.host;
        out.rawPath = removeDotSegments(ref.rawPath);
        out.hasQuery = ref.hasQuery;
        out.query = ref.query;
    } else {
        out.hasAuthority = base.hasAuthority;
        out.host = base.host;
        if (ref.rawPath.empty()) {
            out.rawPath = base.rawPath;
            out.hasQuery = ref.hasQuery || base.hasQuery;
            out.query = ref.hasQuery ? ref.query : base.query;
        } else {
            if (ref.rawPath.front() == '/') {
                out.rawPath = removeDotSegments(ref.rawPath);
            } else {
                auto const slash = base.rawPath.rfind('/');
                std::string merged
                    = slash == std::string::npos ? (base.hasAuthority ? "/" : "") : base.rawPath.substr(0, slash + 1);
                merged.append(ref.rawPath);
                out.rawPath = removeDotSegments(merged);
            }
            out.hasQuery = ref.hasQuery;
            out.query = ref.query;
        }
    }
    out.hasFragment = ref.hasFragment;
    out.fragment = ref.fragment;
    return out;
}

std::string safeRequestTarget(std::string_view url)
{
    auto const parsed = parseUrl(url);
    if (!parsed)
        return "invalid-url";
    if (parsed->host.empty())
        return parsed->rawPath;
    return parsed->scheme + "://" + parsed->host + parsed->rawPath;
}

std::string safeRequestError(std::string_view errorText, std::string_view url)
{
    if (url.empty())
        return std::string(errorText);
    auto const safe = safeRequestTarget(url);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto const found = errorText.find(url, pos);
        if (found == std::string_view::npos)
            break;
        out.append(errorText.substr(pos, found - pos)).append(safe);
        pos = found + url.size();
    }
    out.append(errorText.substr(pos));
    return out;
}

std::string safeRequestError(Error const* error, std::string_view url)
{
    if (error == nullptr)
        return {};
    return safeRequestError(error->text(), url);
}

} // namespace trovefold::cloud

// url.cpp: query parameters and path cleaning for the request gate.
#include "server/http/url.h"

#include <vector>

namespace trovefold::server {

std::string queryParameter(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        auto const amp = query.find('&');
        auto const pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto const eq = pair.find('=');
        auto const key = percentDecode(pair.substr(0, eq), PlusAsSpace::Yes);
        if (!key || *key != name)
            continue;
        if (eq == std::string_view::npos)
            return {};
        return percentDecode(pair.substr(eq + 1), PlusAsSpace::Yes).value_or(std::string());
    }
    return {};
}

std::string cleanSlashPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto const slash = path.find('/');
        auto const part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto const part : parts) {
        out.push_back('/');
        out.append(part);
    }
    return out.empty() ? std::string("/") : out;
}

} // namespace trovefold::server

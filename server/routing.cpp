// routing.cpp: route matching on the exact method and the decoded or raw path.
#include "server/routing.h"

#include "server/url.h"

namespace trovefold::server {

namespace {

std::string decodePiece(std::string_view piece)
{
    return percentDecode(piece).value_or(std::string());
}

} // namespace

std::optional<PathIds> matchRoute(Route const& route, std::string_view method, std::string_view rawPath,
    std::string_view path)
{
    if (route.handler == nullptr || method != route.method)
        return std::nullopt;
    if (route.match == PathMatch::Exact) {
        if (path != route.path)
            return std::nullopt;
        return PathIds {};
    }
    if (!rawPath.starts_with(route.path))
        return std::nullopt;
    auto const rest = rawPath.substr(route.path.size());
    if (route.match == PathMatch::Rest)
        return PathIds { decodePiece(rest), {} };

    auto const firstSlash = rest.find('/');
    PathIds ids { decodePiece(rest.substr(0, firstSlash)), {} };
    bool const hasSub = firstSlash != std::string_view::npos;
    if (hasSub) {
        auto const afterId = rest.substr(firstSlash + 1);
        ids.sub = decodePiece(afterId.substr(0, afterId.find('/'))); // a third piece and beyond are ignored
    }
    switch (route.match) {
    case PathMatch::Id:
        if (!ids.sub.empty())
            return std::nullopt;
        return ids;
    case PathMatch::IdSub:
        if (!hasSub || ids.sub != route.sub)
            return std::nullopt;
        return ids;
    case PathMatch::Exact:
    case PathMatch::Rest:
        break;
    }
    return std::nullopt;
}

} // namespace trovefold::server

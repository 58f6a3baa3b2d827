// matching.cpp: route matching on the exact method and the decoded or raw path.
#include "server/routes/matching.h"

#include "server/http/url.h"

namespace trovefold::server {

namespace {

/// The identifier and sub-resource after a prefix, or nullopt when a strict route refuses the pieces.
std::optional<PathIds> splitPieces(std::string_view rest, PathPieces rule, bool& hasSub)
{
    bool const strict = rule == PathPieces::Strict;
    auto const firstSlash = rest.find('/');
    hasSub = firstSlash != std::string_view::npos;
    auto const afterId = hasSub ? rest.substr(firstSlash + 1) : std::string_view();
    auto const subEnd = afterId.find('/');
    if (strict && subEnd != std::string_view::npos)
        return std::nullopt; // a third piece
    auto id = percentDecode(rest.substr(0, firstSlash));
    auto sub = percentDecode(afterId.substr(0, subEnd)); // with Lenient, a third piece and beyond are ignored
    if (strict && (!id || !sub || id->empty()))
        return std::nullopt;
    return PathIds { std::move(id).value_or(std::string()), std::move(sub).value_or(std::string()) };
}

} // namespace

std::optional<PathIds> matchRoute(
    Route const& route, std::string_view method, std::string_view rawPath, std::string_view path)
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
        return PathIds { percentDecode(rest).value_or(std::string()), {} };

    bool hasSub = false;
    auto ids = splitPieces(rest, route.pieces, hasSub);
    if (!ids)
        return std::nullopt;
    switch (route.match) {
    case PathMatch::Id:
        if (!ids->sub.empty())
            return std::nullopt;
        return ids;
    case PathMatch::IdSub:
        if (!hasSub || ids->sub != route.sub)
            return std::nullopt;
        return ids;
    case PathMatch::Exact:
    case PathMatch::Rest: break;
    }
    return std::nullopt;
}

} // namespace trovefold::server

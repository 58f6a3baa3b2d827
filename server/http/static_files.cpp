// static_files.cpp: the extension table of the web files and the sniffing fallback.
#include "server/http/static_files.h"

#include <utility>

#include "server/core/image_mime.h"
#include "server/core/text.h"

namespace trovefold::server {

namespace {

constexpr std::pair<std::string_view, std::string_view> MediaTypes[] = {
    { ".avif", "image/avif" },
    { ".css", "text/css; charset=utf-8" },
    { ".gif", "image/gif" },
    { ".htm", "text/html; charset=utf-8" },
    { ".html", "text/html; charset=utf-8" },
    { ".ico", "image/vnd.microsoft.icon" },
    { ".jpeg", "image/jpeg" },
    { ".jpg", "image/jpeg" },
    { ".js", "text/javascript; charset=utf-8" },
    { ".json", "application/json" },
    { ".mjs", "text/javascript; charset=utf-8" },
    { ".pdf", "application/pdf" },
    { ".png", "image/png" },
    { ".svg", "image/svg+xml" },
    { ".txt", "text/plain; charset=utf-8" },
    { ".wasm", "application/wasm" },
    { ".webp", "image/webp" },
    { ".woff", "font/woff" },
    { ".woff2", "font/woff2" },
    { ".xml", "text/xml; charset=utf-8" },
};

} // namespace

std::string staticContentType(std::string_view name, std::string_view content)
{
    auto const slash = name.rfind('/');
    auto const base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (auto const dot = base.rfind('.'); dot != std::string_view::npos) {
        auto const extension = text::toLower(base.substr(dot));
        for (auto const& [known, type] : MediaTypes) {
            if (extension == known)
                return std::string(type);
        }
    }
    return sniffContentType(content);
}

} // namespace trovefold::server

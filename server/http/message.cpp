// message.cpp: header lookup, query parameters, the body, and the response writers.
#include "server/http/message.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "server/core/ascii.h"
#include "server/http/url.h"

namespace trovefold::server {

namespace {

using ascii::equalsIgnoreCase;

std::optional<std::string_view> findHeader(HeaderList const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers) {
        if (equalsIgnoreCase(key, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

constexpr std::string_view ContentSecurityPolicy
    = "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; connect-src 'self'; "
      "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

} // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const { return findHeader(headers, name); }

std::string HttpRequest::queryValue(std::string_view name) const { return queryParameter(query, name); }

Result<std::string> HttpRequest::readBody(std::size_t limit) const
{
    if (body == nullptr)
        return std::string();
    return body->readAll(limit);
}

Result<std::uint64_t> HttpRequest::writeBodyTo(int fd, std::uint64_t limit) const
{
    if (body == nullptr)
        return 0;
    std::uint64_t total = 0;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        std::size_t const got = TF_TRY(body->readSome(buffer));
        if (got == 0)
            return total;
        total += got;
        if (total > limit)
            return fail("request body larger than " + std::to_string(limit) + " bytes");
        for (std::size_t written = 0; written < got;) {
            ssize_t const count = ::write(fd, buffer.data() + written, got - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return fail(Error::fromErrno("cannot store the request body", errno));
            written += static_cast<std::size_t>(count);
        }
    }
}

void HttpResponse::setHeader(std::string_view name, std::string value)
{
    auto const existing
        = std::ranges::find_if(headers, [&](auto const& entry) { return equalsIgnoreCase(entry.first, name); });
    if (existing == headers.end()) {
        headers.emplace_back(std::string(name), std::move(value));
        return;
    }
    existing->second = std::move(value);
    // Later duplicates would contradict the value just set.
    headers.erase(std::remove_if(std::next(existing), headers.end(),
                      [&](auto const& entry) { return equalsIgnoreCase(entry.first, name); }),
        headers.end());
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const { return findHeader(headers, name); }

void writeBytes(HttpResponse& response, int status, std::string body, std::string_view contentType,
    std::string_view cachePolicy, HeaderList const& extra)
{
    response.setHeader("Content-Type", std::string(contentType));
    response.setHeader("Content-Length", std::to_string(body.size()));
    response.setHeader("Cache-Control", std::string(cachePolicy));
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy", std::string(ContentSecurityPolicy));
    for (auto const& [name, value] : extra)
        response.setHeader(name, value);
    response.status = status;
    response.body = std::move(body);
    response.bodyFile.reset();
    response.bodyFileBytes = 0;
}

void writeFile(HttpResponse& response, int status, UniqueFd file, std::uint64_t size, std::string_view contentType,
    std::string_view cachePolicy, HeaderList const& extra)
{
    writeBytes(response, status, std::string(), contentType, cachePolicy, extra);
    response.setHeader("Content-Length", std::to_string(size));
    response.bodyFile = std::make_shared<UniqueFd const>(std::move(file));
    response.bodyFileBytes = size;
}

void writeJSON(HttpResponse& response, int status, json::Value const& value)
{
    writeJSONText(response, status, json::toCompact(value));
}

void writeJSONText(HttpResponse& response, int status, std::string compactJSON)
{
    writeBytes(response, status, std::move(compactJSON), "application/json; charset=utf-8", "no-store");
}

void writeErrorText(HttpResponse& response, int status, std::string_view text)
{
    json::Value body = json::Value::newObject();
    body.set("error", json::Value(text));
    writeJSON(response, status, body);
}

} // namespace trovefold::server

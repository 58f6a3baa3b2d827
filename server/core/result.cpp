// result.cpp: error construction and inspection.
#include "server/core/result.h"

#include <cerrno>
#include <cstring>

namespace trovefold {

Error Error::wrap(std::string_view text, Error cause)
{
    std::string full;
    auto const marker = text.find("%w");
    if (marker == std::string_view::npos) {
        full = text;
    } else {
        full.append(text.substr(0, marker)).append(cause.text()).append(text.substr(marker + 2));
    }
    Error error(std::move(full), ErrorKind::Plain);
    error.m_cause = std::make_shared<Error const>(std::move(cause));
    return error;
}

Error Error::httpStatus(std::string text, HttpStatusInfo info)
{
    Error error(std::move(text), ErrorKind::HttpStatus);
    error.m_http = std::make_shared<HttpStatusInfo const>(std::move(info));
    return error;
}

Error Error::fromErrno(std::string_view what, int errnum)
{
    std::string text(what);
    text.append(": ").append(std::strerror(errnum));
    return Error(std::move(text), errnum == ENOENT ? ErrorKind::NotFound : ErrorKind::Plain);
}

bool Error::isOrWraps(ErrorKind kind) const noexcept
{
    for (Error const* error = this; error != nullptr; error = error->cause()) {
        if (error->kind() == kind)
            return true;
    }
    return false;
}

Error const* Error::findHttpStatus() const noexcept
{
    for (Error const* error = this; error != nullptr; error = error->cause()) {
        if (error->kind() == ErrorKind::HttpStatus && error->httpInfo() != nullptr)
            return error;
    }
    return nullptr;
}

std::string formatMessage(std::string_view pattern, std::string_view value)
{
    std::string out;
    out.reserve(pattern.size() + value.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out.append(value);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

std::string formatMessage(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next != values.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

} // namespace trovefold

// string_body.h: a request body held in a string, for route tests that run without a connection.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "server/http/message.h"

namespace trovefold::testing {

/// Hands out `content` but reports, like the connection does, when it is larger than asked.
class StringBody final : public server::BodyReader {
public:
    explicit StringBody(std::string content) : m_content(std::move(content)) { }

    Result<std::string> readAll(std::size_t limit) override
    {
        if (m_content.size() > limit)
            return fail("request body larger than the limit");
        return m_content;
    }

    Result<std::size_t> readSome(std::span<char> into) override
    {
        std::size_t const take = std::min(into.size(), m_content.size() - m_offset);
        std::memcpy(into.data(), m_content.data() + m_offset, take);
        m_offset += take;
        return take;
    }

private:
    std::string m_content;
    std::size_t m_offset = 0;
};

} // namespace trovefold::testing

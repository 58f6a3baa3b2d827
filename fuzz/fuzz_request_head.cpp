// fuzz_request_head.cpp: the bytes a local client sends before its request body, split into packets anywhere.
// The first byte chooses the packet size. Wherever the packets end, the head ends at the same place as when all of
// it arrives at once; a head that parses has a path that starts with "/" and headers that hold no line break.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/http/wire.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t const packet = data[0] % 32 + 1;
    std::string_view const bytes(reinterpret_cast<char const*>(data) + 1, size - 1);

    trovefold::server::HeadScanner whole;
    std::size_t const end = whole.scan(bytes);
    trovefold::server::HeadScanner packets;
    std::size_t found = std::string_view::npos;
    for (std::size_t arrived = 0; arrived < bytes.size() && found == std::string_view::npos;) {
        arrived = std::min(bytes.size(), arrived + packet);
        found = packets.scan(bytes.substr(0, arrived));
    }
    if (found != end || packets.headerLines() != whole.headerLines())
        __builtin_trap();
    if (end == std::string_view::npos)
        return 0;

    auto const parsed = trovefold::server::parseHead(bytes.substr(0, end));
    if (!parsed) {
        int const status = parsed.error();
        if (status != 400 && status != 411 && status != 505)
            __builtin_trap();
        return 0;
    }
    auto const& request = parsed->request;
    if (request.target.empty() || request.target.front() != '/' || request.rawPath.empty())
        __builtin_trap();
    if (request.headers.size() > whole.headerLines())
        __builtin_trap();
    for (auto const& [name, value] : request.headers) {
        if (name.empty() || name.find_first_of("\r\n:") != std::string_view::npos
            || value.find_first_of("\r\n") != std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}

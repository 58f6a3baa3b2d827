// fuzz_multistatus.cpp: the multistatus answer of a WebDAV server to PROPFIND, which any server on the network path
// chooses. Reading ends in a list of responses or an error, and choosing the properties of each never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/cloud/multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const xml(reinterpret_cast<char const*>(data), size);
    auto const responses = trovefold::cloud::parseMultistatus(xml);
    if (!responses)
        return 0;
    for (auto const& response : *responses) {
        auto const* props = trovefold::cloud::chooseProps(response);
        if (props == nullptr && !response.propstats.empty())
            __builtin_trap(); // a response with properties always has a chosen set
    }
    return 0;
}

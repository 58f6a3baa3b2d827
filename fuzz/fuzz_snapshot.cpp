// fuzz_snapshot.cpp: a downloaded snapshot document, as another device (or anyone with the cloud password) wrote it.
// Whatever the bytes, reading ends in a document or an error; an accepted document encodes to text that reads back,
// and from then on reading and encoding is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/sync/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    auto const snapshot = trovefold::sync::mapToSnapshot(bytes);
    if (!snapshot)
        return 0;
    // The first encoding may still differ from the second: invalid UTF-8 in a key is written as U+FFFD, which can
    // move the key in the sorted member order once read back. After that the text must not change any more.
    auto const first = trovefold::sync::mapToSnapshot(trovefold::sync::encodeSnapshot(*snapshot));
    if (!first)
        __builtin_trap(); // a document we wrote ourselves must read back
    std::string const encoded = trovefold::sync::encodeSnapshot(*first);
    auto const again = trovefold::sync::mapToSnapshot(encoded);
    if (!again || trovefold::sync::encodeSnapshot(*again) != encoded)
        __builtin_trap();
    return 0;
}

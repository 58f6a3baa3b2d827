// json_read_text.h: the string-level pieces of the JSON reader: scanning plain runs, sharing equal texts.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovefold::json::detail {

/// The first byte at or after `p` that ends a plain run of string text: a quote, a backslash or a control
/// character; `end` when there is none.
inline char const* plainRunEnd(char const* p, char const* end) noexcept
{
#if defined(__SSE2__)
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    __m128i const lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const special
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl)); // unsigned byte <= 0x1F
        if (int const mask = _mm_movemask_epi8(special); mask != 0)
            return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        auto const c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            return p;
    }
    return end;
}

/// Equal texts share one block. A document repeats many of its longer texts: the device id stamped on every
/// record, the parent id of siblings, the item id of each item's photos and tags. A small table remembers the
/// last text seen per hash bucket, so memory stays bounded whatever the document holds; small documents (every
/// request) never get one.
class RecentTexts {
public:
    Value value(std::string_view text)
    {
        if (text.size() <= InlineText || text.size() > LongestShared)
            return Value(text);
        if (!m_slots) {
            if (++m_seen < TextsBeforeSharing)
                return Value(text);
            m_slots = std::make_unique<Slots>();
        }
        // The fingerprint spares reading a text that is not the one sought, which mostly sits far away in memory.
        std::uint64_t const print = fingerprint(text);
        Slot& slot = (*m_slots)[print >> (64 - BucketBits)];
        if (slot.print == print && slot.value.text() == text)
            return slot.value;
        Value made(text);
        slot.print = print;
        slot.value = made;
        return made;
    }

private:
    static constexpr std::size_t InlineText = 13; // Value keeps these inside: nothing to share
    static constexpr std::size_t LongestShared = 64;
    static constexpr std::size_t TextsBeforeSharing = 1024;
    static constexpr int BucketBits = 12;
    struct Slot {
        std::uint64_t print = 0;
        Value value;
    };
    using Slots = std::array<Slot, std::size_t { 1 } << BucketBits>;

    // The first and last eight bytes tell ids, hashes and names apart well enough for a cache.
    static std::uint64_t fingerprint(std::string_view text) noexcept
    {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
        return (head ^ std::rotl(tail, 29) ^ text.size()) * 0x9E3779B97F4A7C15ULL;
    }

    std::unique_ptr<Slots> m_slots;
    std::size_t m_seen = 0;
};

} // namespace trovefold::json::detail

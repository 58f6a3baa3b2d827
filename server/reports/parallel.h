// parallel.h: one loop shared out among a few threads, for the big steps of reports and imports (internal to
// trovefold_reports).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace trovefold::reports {

/// Calls `body(i)` once for every i below `count`, on the calling thread and up to three more, taking the indices
/// in order in blocks of `grain`; fewer threads when there are fewer than two blocks each. The body must be
/// noexcept: nothing may leave a thread, so each body turns its own failure into its result.
template <class Body> void parallelFor(std::size_t count, std::size_t grain, Body const& body)
{
    static_assert(noexcept(body(std::size_t {})), "a parallel body must not throw");
    grain = std::max<std::size_t>(grain, 1);
    std::size_t const blocks = (count + grain - 1) / grain;
    std::size_t const threads
        = std::clamp<std::size_t>(blocks / 2, 1, std::max(1U, std::min(4U, std::thread::hardware_concurrency())));
    std::atomic<std::size_t> next { 0 };
    auto const work = [&] {
        for (std::size_t block = next++; block < blocks; block = next++) {
            std::size_t const end = std::min(count, (block + 1) * grain);
            for (std::size_t i = block * grain; i < end; ++i)
                body(i);
        }
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
}

} // namespace trovefold::reports

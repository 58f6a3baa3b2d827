// c_handle.h: std::unique_ptr ownership for handles of C libraries, freed by the library's own function.
#pragma once

#include <memory>

namespace trovefold {

/// Calls `FreeFn` on a non-null handle.
template <auto FreeFn> struct FreeWith {
    void operator()(auto* handle) const noexcept
    {
        if (handle != nullptr)
            FreeFn(handle);
    }
};

/// using CurlEasy = CHandle<CURL, &curl_easy_cleanup>;
template <typename T, auto FreeFn> using CHandle = std::unique_ptr<T, FreeWith<FreeFn>>;

} // namespace trovefold

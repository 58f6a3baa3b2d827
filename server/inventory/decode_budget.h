// decode_budget.h: the one memory budget that all image decoding in the process shares.
//
// A photo of a few hundred bytes can declare a raster of hundreds of megabytes, and any number of uploads may
// decode at once. Every decoder therefore reserves what it is about to allocate (the raster and its own working
// memory) once it knows the image's declared size and before it allocates: while other decodes hold the budget it
// waits, and an image larger than the whole budget is refused outright. The reservation travels with the decoded
// image, so the budget stays taken while its pixels live.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace trovefold::inventory {

class DecodeBudget {
public:
    /// Bytes reserved from a budget until it is destroyed (or moved from).
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(Reservation const&) = delete;
        Reservation& operator=(Reservation const&) = delete;
        ~Reservation();

        [[nodiscard]] std::size_t bytes() const noexcept { return m_bytes; }

    private:
        friend class DecodeBudget;
        Reservation(DecodeBudget* budget, std::size_t bytes) noexcept : m_budget(budget), m_bytes(bytes) { }
        void release() noexcept;

        DecodeBudget* m_budget = nullptr;
        std::size_t m_bytes = 0;
    };

    explicit DecodeBudget(std::size_t capacity) noexcept : m_capacity(capacity) { }
    DecodeBudget(DecodeBudget const&) = delete;
    DecodeBudget& operator=(DecodeBudget const&) = delete;

    /// The budget of this process: 896 MiB, so that decoding stays within about 1 GiB however many run at once,
    /// and one photo of MaxDecodedPixels (with the copy its pipeline makes) still fits.
    [[nodiscard]] static DecodeBudget& process();

    /// Reserves `bytes`, waiting up to `patience` while other reservations hold too much of the budget. Nothing
    /// when `bytes` exceeds the whole budget or the wait runs out.
    [[nodiscard]] std::optional<Reservation> reserve(
        std::size_t bytes, std::chrono::milliseconds patience = std::chrono::seconds(60));

    [[nodiscard]] std::size_t capacity() const noexcept { return m_capacity; }
    /// Bytes reserved now.
    [[nodiscard]] std::size_t inUse() const;

private:
    void give(std::size_t bytes) noexcept;

    std::size_t const m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::size_t m_used = 0; // guarded by m_mutex
};

/// A reservation shared by the copies of the image it pays for.
using SharedReservation = std::shared_ptr<DecodeBudget::Reservation const>;

/// What a decoder reserves for an image: its raster, room for the one copy at a time that turning it upright or
/// scaling it makes (never larger than the raster), and `workingBytes` of the decoder's own. Nothing when the
/// budget cannot give it.
[[nodiscard]] SharedReservation reserveForDecode(std::size_t rasterBytes, std::size_t workingBytes);

} // namespace trovefold::inventory

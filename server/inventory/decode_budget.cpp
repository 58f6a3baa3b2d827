// decode_budget.cpp: a counting budget with waiting reservations.
#include "server/inventory/decode_budget.h"

#include <algorithm>
#include <utility>

namespace trovefold::inventory {

DecodeBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_bytes(std::exchange(other.m_bytes, 0))
{
}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

DecodeBudget::Reservation::~Reservation() { release(); }

void DecodeBudget::Reservation::release() noexcept
{
    if (m_budget != nullptr)
        m_budget->give(std::exchange(m_bytes, 0));
    m_budget = nullptr;
}

DecodeBudget& DecodeBudget::process()
{
    static DecodeBudget budget(std::size_t { 896 } << 20);
    return budget;
}

std::optional<DecodeBudget::Reservation> DecodeBudget::reserve(std::size_t bytes, std::chrono::milliseconds patience)
{
    if (bytes > m_capacity)
        return std::nullopt;
    std::unique_lock lock(m_mutex);
    if (!m_released.wait_for(lock, patience, [&] { return m_capacity - m_used >= bytes; }))
        return std::nullopt;
    m_used += bytes;
    return Reservation(this, bytes);
}

std::size_t DecodeBudget::inUse() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

void DecodeBudget::give(std::size_t bytes) noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
    }
    m_released.notify_all();
}

SharedReservation reserveForDecode(std::size_t rasterBytes, std::size_t workingBytes)
{
    // Turning a photo upright or scaling it down makes one copy at a time while the source still lives, and no
    // copy is larger than the raster: twice the raster covers the pipeline's peak.
    auto reserved = DecodeBudget::process().reserve(2 * rasterBytes + workingBytes);
    if (!reserved)
        return nullptr;
    return std::make_shared<DecodeBudget::Reservation const>(std::move(*reserved));
}

} // namespace trovefold::inventory

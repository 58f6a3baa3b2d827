// photo_files.cpp: photo file lookups remembered per generation of the images folder.
#include "server/inventory/photo_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "server/data/store.h"
#include "server/inventory/inventory_index.h"

namespace trovefold::inventory {

namespace {

std::int64_t nanos(timespec const& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// A generation fits in a FileMark beside its one bit of answer; 0 means none.
constexpr std::uint32_t LastGeneration = (std::uint32_t { 1 } << 31) - 1;

} // namespace

PhotoFiles::Look PhotoFiles::look() const
{
    struct stat info {};
    if (::stat(m_store.imagesDir().c_str(), &info) != 0)
        return Look(m_store, 0);
    Stamp const seen { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        nanos(info.st_mtim), nanos(info.st_ctim) };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (std::max(seen.modifiedNanos, seen.changedNanos) > nanos(now) - RecentChangeNanos)
        return Look(m_store, 0);
    std::lock_guard const lock(m_mutex);
    if (m_generation == 0 || seen != m_stamp) {
        m_stamp = seen;
        m_generation = m_generation == LastGeneration ? 1 : m_generation + 1;
    }
    return Look(m_store, m_generation);
}

bool PhotoFiles::Look::exists(PhotoFacts const& photo) const
{
    if (m_generation == 0)
        return m_store.imageExists(photo.idText);
    std::uint32_t const known = photo.file.value.load(std::memory_order_relaxed);
    if (known >> 1 == m_generation)
        return (known & 1) != 0;
    bool const found = m_store.imageExists(photo.idText);
    photo.file.value.store(m_generation << 1 | (found ? 1 : 0), std::memory_order_relaxed);
    return found;
}

} // namespace trovefold::inventory

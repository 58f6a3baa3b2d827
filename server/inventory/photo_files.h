// photo_files.h: whether the image files of photos exist, as the views ask it (internal to trovefold_inventory).
//
// A listing shows for every photo whether its file exists, and a big level asks that thousands of times: a stat
// per photo, each a system call and a lookup in the images folder, was most of its time. So what a lookup found
// is remembered on the photo's facts in the index, together with the generation of the images folder it was found
// in. The generation moves whenever the folder's entries may have changed: every file added, removed or renamed in
// a folder moves its modification and change times, and a new folder in its place has another identity. A view
// compares them with the last view's once, so a file that anyone adds or removes is seen by the next view, as if
// every file were looked up again.
//
// File times advance in clock ticks, so a change within the same tick as an earlier one leaves them as they were.
// While the folder's last change is that recent, each photo is looked up on its own and nothing is remembered.
#pragma once

#include <cstdint>
#include <mutex>

namespace trovefold::data {
class Store;
} // namespace trovefold::data

namespace trovefold::inventory {

struct PhotoFacts;

class PhotoFiles {
public:
    /// How long after the images folder's last change every photo is looked up on its own (a generous bound on the
    /// tick of file times).
    static constexpr std::int64_t RecentChangeNanos = 100'000'000;

    /// `store` must outlive this.
    explicit PhotoFiles(data::Store const& store) : m_store(store) { }
    PhotoFiles(PhotoFiles const&) = delete;
    PhotoFiles& operator=(PhotoFiles const&) = delete;

    /// One view's look at the images folder.
    class Look {
    public:
        /// True when the photo's image file exists (Store::imageExists of its id).
        [[nodiscard]] bool exists(PhotoFacts const& photo) const;

    private:
        friend class PhotoFiles;
        Look(data::Store const& store, std::uint32_t generation) : m_store(store), m_generation(generation) { }
        data::Store const& m_store;
        std::uint32_t m_generation; // 0: look every file up
    };

    /// Looks at the images folder once; what its Look finds stays right for the view that asks.
    [[nodiscard]] Look look() const;

private:
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modifiedNanos = 0;
        std::int64_t changedNanos = 0;
        friend bool operator==(Stamp const&, Stamp const&) = default;
    };

    data::Store const& m_store;
    mutable std::mutex m_mutex;             // guards the two below
    mutable Stamp m_stamp;                  // the folder as the last view saw it
    mutable std::uint32_t m_generation = 0; // 0 until a view saw a folder that had not changed recently
};

} // namespace trovefold::inventory

// unique_fd.h: ownership of a POSIX file descriptor, closed on every path out of a scope.
#pragma once

#include <utility>

#include <unistd.h>

namespace trovefold {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    /// Closes now and returns close's own result, where a deferred write error shows.
    [[nodiscard]] int close() noexcept
    {
        int const fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }
    /// Closes now where no one is left to hear of a failure (a socket at its end, say).
    void reset() noexcept
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }
    /// Gives up ownership (to a FILE stream, say) without closing.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

} // namespace trovefold

// pipe.h: a pipe whose two ends close themselves.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "server/core/unique_fd.h"

namespace trovefold::testing {

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

/// A pipe closed on exec at both ends (a spawned child's dup2 of an end is not); both ends are -1 when the system
/// has no pipe to give.
[[nodiscard]] inline Pipe openPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    return { UniqueFd(ends[0]), UniqueFd(ends[1]) };
}

} // namespace trovefold::testing

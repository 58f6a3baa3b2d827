// process_memory.h: resident memory figures of the running benchmark process (Linux /proc).
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace trovefold::bench {

/// Starts a new high-water mark of resident memory for this process (Linux 4.0 and later).
void resetPeakRss();
/// VmHWM in MiB: the resident high-water mark since the last reset (or since exec); -1 when unreadable.
[[nodiscard]] double peakRssSinceResetMiB();
/// VmRSS in MiB: resident memory now; -1 when unreadable.
[[nodiscard]] double currentRssMiB();
/// VmRSS in MiB of another process (a server the benchmark started); -1 when unreadable.
[[nodiscard]] double rssOfProcessMiB(int pid);
/// The process-wide peak (getrusage), which no reset lowers.
[[nodiscard]] double processPeakRssMiB();

/// JPEG-shaped bytes: SOI and a JFIF APP0 segment, random filler that deflates as badly as real JPEG data, EOI.
[[nodiscard]] std::string jpegLikeBytes(std::mt19937_64& random, std::size_t size);

} // namespace trovefold::bench

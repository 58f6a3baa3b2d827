// process_memory.cpp: memory figures and photo-shaped filler for the benchmarks.
#include "bench/support/process_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace trovefold::bench {

namespace {

double statusFieldMiB(std::string_view field, std::string const& path = "/proc/self/status")
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return static_cast<double>(std::stoll(line.substr(field.size()))) / 1024.0;
    }
    return -1;
}

} // namespace

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakRssSinceResetMiB() { return statusFieldMiB("VmHWM:"); }

double currentRssMiB() { return statusFieldMiB("VmRSS:"); }

double rssOfProcessMiB(int pid) { return statusFieldMiB("VmRSS:", "/proc/" + std::to_string(pid) + "/status"); }

double processPeakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string jpegLikeBytes(std::mt19937_64& random, std::size_t size)
{
    static constexpr unsigned char Header[] = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
        0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00 };
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t const word = random();
        for (int b = 0; b < 8; ++b)
            bytes[i + static_cast<std::size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xFF);
    }
    std::copy(std::begin(Header), std::end(Header), bytes.begin());
    bytes[size - 2] = static_cast<char>(0xFF);
    bytes[size - 1] = static_cast<char>(0xD9);
    return bytes;
}

} // namespace trovefold::bench

// bench_photos.cpp: preparing camera-sized JPEGs under each quality profile, beside vipsthumbnail and
// ImageMagick doing the same resize and encode on the same files.
//
// The comparison rows need the tools, which CI does not install:
//     apt-get install -y libvips-tools imagemagick
// A missing tool skips its rows. Rows:
//   prepare/<size>/<profile>          prepareNewPhoto in this process (decode, turn, resize, quality/size loops)
//   prepare_process/<size>/<profile>  the same in a fresh child process (this binary, --prepare-once), which
//                                     is what the tools' rows measure too: start-up, reading the file, writing
//   vipsthumbnail/<size>/<profile>    vipsthumbnail --size NxN -o out.jpg[Q=q,strip]
//   convert/<size>/<profile>          convert in.jpg -resize NxN -quality q -strip out.jpg
// The other formats a user brings, each made once from the 4000x3000 camera JPEG with the Debian tools
// (heif-enc, cwebp, ImageMagick; a missing tool skips that format), prepared under the standard profile:
//   prepare/<format>/<size>/standard, prepare_process/<format>/..., vipsthumbnail/<format>/...
//   formats: heic (heif-enc -q 50), avif (heif-enc -A -q 50), webp (cwebp -q 90), tiff (convert, LZW),
//   bmp (convert, 24 bits per pixel)
// Counters: peak_rss_MiB (getrusage maxrss of the child; for prepare, of a --prepare-once child), cpu_ms (user +
// system time of the child, all its threads: steadier than wall time on a shared machine), out_KiB, encodes
// (JPEG encodings prepareNewPhoto tried). q is the profile's initial quality, N its maxDimension.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/inventory/photo_processing.h"

extern char** environ;

namespace {

using namespace trovefold;
using inventory::PhotoQuality;

std::filesystem::path workDirectory()
{
    char const* configured = std::getenv("TROVEFOLD_BENCH_DIR");
    std::filesystem::path folder = configured != nullptr ? configured : std::filesystem::temp_directory_path();
    folder /= "trovefold-bench-photos";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readAll(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Something like a photo: broad gradients and soft shapes, surface texture a few pixels wide that survives the
// downscale (so the budget loops have work to do), and sensor-like noise; encoded at quality 92.
std::filesystem::path cameraJpeg(int width, int height)
{
    std::filesystem::path const path
        = workDirectory() / ("camera-v3-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    if (std::filesystem::exists(path))
        return path;
    std::mt19937 random(42);
    inventory::RgbaImage coarse = inventory::RgbaImage::blank(width / 5, height / 5);
    for (std::uint8_t& value : coarse.pixels)
        value = static_cast<std::uint8_t>(random());
    inventory::RgbaImage const texture = inventory::resizeBilinear(coarse, width, height);
    coarse = {};
    inventory::RgbaImage image = inventory::RgbaImage::blank(width, height);
    std::normal_distribution<double> noise(0.0, 4.0);
    for (int y = 0; y < height; ++y) {
        double const v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            double const u = static_cast<double>(x) / width;
            double const shape = 40 * std::sin(u * 9.0 + std::cos(v * 7.0)) * std::cos(v * 5.0 - u * 3.0);
            std::uint8_t* p = image.pixel(x, y);
            double const base[3] = { 90 + 110 * u + shape, 70 + 120 * v - shape / 2, 150 - 80 * u * v + shape / 3 };
            std::uint8_t const* t = texture.pixel(x, y);
            double const grain = (t[3] - 128) * 0.12;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(
                    std::clamp(base[c] + grain + (t[c] - 128) * 0.05 + noise(random), 0.0, 255.0));
            p[3] = 255;
        }
    }
    auto encoded = inventory::encodeJPEG(image, 92);
    if (!encoded)
        std::abort(); // no fixture, no figure
    std::ofstream(path, std::ios::binary) << *encoded;
    return path;
}

std::optional<std::string> findTool(std::vector<std::string> const& names)
{
    char const* pathVariable = std::getenv("PATH");
    std::string const directories = pathVariable != nullptr ? pathVariable : "/usr/bin:/bin";
    for (std::string const& name : names) {
        std::size_t start = 0;
        while (start <= directories.size()) {
            std::size_t const end = std::min(directories.find(':', start), directories.size());
            std::filesystem::path const candidate
                = std::filesystem::path(directories.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
            start = end + 1;
        }
    }
    return std::nullopt;
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;    // wall time
    double cpuSeconds = 0; // user + system time of the child and its threads
    long peakRssKiB = 0;
};

// Runs a program with an argument vector (no shell), output discarded; wall time, CPU time and peak memory.
// The peak is only meaningful when the caller is small: Linux folds the spawning process's own peak into the
// child's maxrss at exec, which is why measureChild goes through a fresh copy of this binary.
ChildRun runChild(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto const started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakRssKiB = usage.ru_maxrss;
    return run;
}

std::string selfPath();

// Runs the program under "--measure": a fresh, small copy of this binary starts it and reports its figures.
ChildRun measureChild(std::vector<std::string> const& arguments)
{
    std::filesystem::path const report = workDirectory() / "measure.txt";
    std::vector<std::string> launcher { selfPath(), "--measure", report.string() };
    launcher.insert(launcher.end(), arguments.begin(), arguments.end());
    std::filesystem::remove(report);
    if (!runChild(launcher).ok)
        return {};
    ChildRun run;
    std::ifstream(report) >> run.seconds >> run.cpuSeconds >> run.peakRssKiB;
    run.ok = run.seconds > 0;
    return run;
}

// The launcher side of measureChild.
int measure(char const* report, std::vector<std::string> const& arguments)
{
    ChildRun const run = runChild(arguments);
    if (!run.ok)
        return 1;
    std::ofstream(report) << run.seconds << ' ' << run.cpuSeconds << ' ' << run.peakRssKiB << '\n';
    return 0;
}

std::string selfPath()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

char const* profileName(PhotoQuality quality)
{
    switch (quality) {
    case PhotoQuality::Economy: return "economy";
    case PhotoQuality::Standard: return "standard";
    case PhotoQuality::High: return "high";
    }
    return "standard";
}

struct Case {
    int width;
    int height;
    PhotoQuality quality;
    std::filesystem::path input; ///< the camera JPEG of that size, or the same picture in another format

    [[nodiscard]] std::string label() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + "/" + profileName(quality);
    }
    [[nodiscard]] inventory::PhotoQualityProfile profile() const { return inventory::photoQualityProfile(quality); }
};

// A photo in another format, the camera JPEG converted once by `tool` (its arguments around input and output).
struct FormatFixture {
    std::string format;
    std::vector<std::string> tools;   ///< the first one found on PATH is used
    std::vector<std::string> before;  ///< arguments before the input
    std::vector<std::string> between; ///< arguments between the input and the output
};

std::optional<std::filesystem::path> formatFixture(FormatFixture const& fixture, std::filesystem::path const& jpeg)
{
    std::filesystem::path path = workDirectory() / (jpeg.stem().string() + "." + fixture.format);
    if (std::filesystem::exists(path))
        return path;
    std::optional<std::string> const tool = findTool(fixture.tools);
    if (!tool) {
        std::cerr << fixture.tools.front() << " not found: the " << fixture.format << " rows are skipped\n";
        return std::nullopt;
    }
    std::filesystem::path const partial = workDirectory() / ("partial." + fixture.format);
    std::vector<std::string> arguments { *tool };
    arguments.insert(arguments.end(), fixture.before.begin(), fixture.before.end());
    arguments.push_back(jpeg.string());
    arguments.insert(arguments.end(), fixture.between.begin(), fixture.between.end());
    arguments.push_back(partial.string());
    if (!runChild(arguments).ok || !std::filesystem::exists(partial)) {
        std::cerr << *tool << " could not write the " << fixture.format << " fixture: its rows are skipped\n";
        return std::nullopt;
    }
    std::filesystem::rename(partial, path);
    return path;
}

// The bounding box the reference tools resize into, "WxH", as the profile bounds the longer side.
std::string resizeBox(Case const& c)
{
    std::string const side = std::to_string(c.profile().maxDimension);
    return std::string(side).append("x").append(side);
}

void prepareInProcess(benchmark::State& state, Case const& c)
{
    std::string const input = readAll(c.input);
    std::vector<inventory::PhotoEncodeAttempt> attempts;
    std::size_t outputBytes = 0;
    for (auto _ : state) {
        attempts.clear();
        auto prepared = inventory::prepareNewPhoto(input, c.profile(), &attempts);
        if (!prepared) {
            state.SkipWithError(prepared.error().text().c_str());
            return;
        }
        outputBytes = prepared->size();
        benchmark::DoNotOptimize(prepared->data());
    }
    ChildRun const child = measureChild({ selfPath(), "--prepare-once", c.input.string(), profileName(c.quality),
        (workDirectory() / "prepared.jpg").string() });
    state.counters["peak_rss_MiB"] = static_cast<double>(child.peakRssKiB) / 1024.0;
    state.counters["out_KiB"] = static_cast<double>(outputBytes) / 1024.0;
    state.counters["encodes"] = static_cast<double>(attempts.size());
    if (!attempts.empty()) {
        state.SetLabel(std::to_string(attempts.back().width) + "x" + std::to_string(attempts.back().height) + " q"
            + std::to_string(attempts.back().quality));
    }
}

void runTool(benchmark::State& state, std::vector<std::string> const& arguments, std::filesystem::path const& output)
{
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        ChildRun const run = measureChild(arguments);
        if (!run.ok) {
            state.SkipWithError("the tool failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakRssKiB);
        cpu += run.cpuSeconds;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
    state.counters["out_KiB"] = static_cast<double>(std::filesystem::file_size(output)) / 1024.0;
}

// The child side of prepare_process: one photo, as the server would prepare it.
int prepareOnce(char const* input, char const* profile, char const* output)
{
    std::string const bytes = readAll(input);
    auto prepared
        = inventory::prepareNewPhoto(bytes, inventory::photoQualityProfile(inventory::photoQualityFromName(profile)));
    if (!prepared)
        return 1;
    std::ofstream(output, std::ios::binary) << *prepared;
    return 0;
}

void registerAll()
{
    std::optional<std::string> const vips = findTool({ "vipsthumbnail" });
    // convert-im6.q16 first: a `convert` early in PATH may be a wrapper script around it.
    std::optional<std::string> const magick = findTool({ "convert-im6.q16", "magick", "convert" });
    if (!vips)
        std::cerr << "vipsthumbnail not found: its rows are skipped (apt-get install -y libvips-tools)\n";
    if (!magick)
        std::cerr << "ImageMagick not found: its rows are skipped (apt-get install -y imagemagick)\n";
    std::string const self = selfPath();
    std::filesystem::path const output = workDirectory() / "out.jpg";

    // Ours in this process and in a fresh one, and vipsthumbnail, on one file; `prefix` names the format.
    auto const registerPrepared = [&](std::string const& prefix, Case const& c) {
        std::string const input = c.input.string();
        std::string const box = resizeBox(c);
        std::string const q = std::to_string(c.profile().initialJPEGQuality);
        benchmark::RegisterBenchmark(("prepare/" + prefix + c.label()).c_str(), prepareInProcess, c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8);
        std::vector<std::string> const ours { self, "--prepare-once", input, profileName(c.quality), output.string() };
        benchmark::RegisterBenchmark(("prepare_process/" + prefix + c.label()).c_str(),
            [ours, output](benchmark::State& state) { runTool(state, ours, output); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(8);
        if (vips) {
            std::vector<std::string> const arguments { *vips, input, "--size", box, "-o",
                output.string() + "[Q=" + q + ",strip]" };
            benchmark::RegisterBenchmark(("vipsthumbnail/" + prefix + c.label()).c_str(),
                [arguments, output](benchmark::State& state) { runTool(state, arguments, output); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(8);
        }
    };

    for (auto [width, height] : { std::pair { 4000, 3000 }, std::pair { 6000, 4000 } }) {
        for (PhotoQuality quality : { PhotoQuality::Economy, PhotoQuality::Standard, PhotoQuality::High }) {
            Case const c { width, height, quality, cameraJpeg(width, height) };
            std::string const input = c.input.string();
            std::string const box = resizeBox(c);
            std::string const q = std::to_string(c.profile().initialJPEGQuality);
            registerPrepared("", c);
            if (magick) {
                std::vector<std::string> const arguments { *magick, input, "-resize", box, "-quality", q, "-strip",
                    output.string() };
                benchmark::RegisterBenchmark(("convert/" + c.label()).c_str(),
                    [arguments, output](benchmark::State& state) { runTool(state, arguments, output); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(4);
            }
        }
    }

    std::vector<std::string> const imageMagick { "convert-im6.q16", "magick", "convert" };
    std::vector<FormatFixture> const fixtures {
        { "heic", { "heif-enc" }, { "-q", "50" }, { "-o" } },
        { "avif", { "heif-enc" }, { "-A", "-q", "50" }, { "-o" } },
        { "webp", { "cwebp" }, { "-q", "90" }, { "-o" } },
        { "tiff", imageMagick, {}, { "-compress", "lzw" } },
        { "bmp", imageMagick, {}, {} },
    };
    std::filesystem::path const camera = cameraJpeg(4000, 3000);
    for (FormatFixture const& fixture : fixtures) {
        std::optional<std::filesystem::path> const input = formatFixture(fixture, camera);
        if (input)
            registerPrepared(fixture.format + "/", Case { 4000, 3000, PhotoQuality::Standard, *input });
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--prepare-once")
        return prepareOnce(argv[2], argv[3], argv[4]);
    if (argc >= 4 && std::string_view(argv[1]) == "--measure")
        return measure(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

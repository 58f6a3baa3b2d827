// label_tools.cpp: starts the checking tools with argument vectors and reads their output.
#include "label_tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "tests/support/pipe.h"

extern char** environ;

namespace trovefold::testing {
namespace {

void writeBytes(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readBytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

ToolRun runTool(std::vector<std::string> const& arguments)
{
    ToolRun run;
    Pipe output = openPipe();
    if (output.readEnd.get() < 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd.get(), STDOUT_FILENO);
    // The tools chatter on standard error (zbar looks for a D-Bus session); only their output and status count.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    int const spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    output.writeEnd.reset();
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0] << " (is it installed?)";
        return run;
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(output.readEnd.get(), buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::filesystem::path> renderPages(std::string_view pdf, std::filesystem::path const& folder, int dpi)
{
    auto const input = folder / "labels.pdf";
    writeBytes(input, pdf);
    auto const prefix = folder / "page";
    auto const run = runTool({ "pdftoppm", "-r", std::to_string(dpi), "-png", input.string(), prefix.string() });
    EXPECT_EQ(run.exitCode, 0) << "pdftoppm failed";

    std::vector<std::filesystem::path> pages;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png" && entry.path().filename().string().starts_with("page-"))
            pages.push_back(entry.path());
    }
    // pdftoppm pads page numbers to a common width, so name order is page order.
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::vector<std::string> scanQRCodes(std::filesystem::path const& image)
{
    auto const run = runTool({ "zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", image.string() });
    // zbarimg exits with 4 when it finds no symbol; that is a valid (empty) answer here.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 4) << "zbarimg failed on " << image;
    std::vector<std::string> codes;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            codes.push_back(line);
    }
    return codes;
}

GreyPage renderFirstPageGrey(std::string_view pdf, std::filesystem::path const& folder, int dpi)
{
    auto const input = folder / "page.pdf";
    writeBytes(input, pdf);
    auto const prefix = folder / "grey";
    auto const run = runTool({ "pdftoppm", "-gray", "-singlefile", "-f", "1", "-l", "1", "-r", std::to_string(dpi),
        input.string(), prefix.string() });
    EXPECT_EQ(run.exitCode, 0) << "pdftoppm failed";

    // Binary PGM: "P5", width, height, maximum value, one white-space byte, then the samples.
    std::string const bytes = readBytes(folder / "grey.pgm");
    GreyPage page;
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> page.width >> page.height >> maximum;
    if (magic != "P5" || maximum != 255 || page.width <= 0 || page.height <= 0) {
        ADD_FAILURE() << "unexpected PGM header from pdftoppm";
        return {};
    }
    auto const start = static_cast<std::size_t>(header.tellg()) + 1;
    auto const count = static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height);
    if (bytes.size() < start + count) {
        ADD_FAILURE() << "short PGM from pdftoppm";
        return {};
    }
    page.pixels.assign(
        bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
    return page;
}

} // namespace trovefold::testing

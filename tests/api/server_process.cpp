// server_process.cpp: spawning TrovefoldServer with an argument vector and a controlled environment.
#include "tests/api/server_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/raw_http.h"
#include "tests/support/pipe.h"

extern char** environ;

namespace trovefold::testing {

namespace {

using Clock = std::chrono::steady_clock;

/// Collects everything from two pipes until both close or the deadline passes.
void drain(int outFd, int errFd, std::string& out, std::string& err, Clock::time_point deadline)
{
    pollfd descriptors[2] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
    std::string* targets[2] = { &out, &err };
    int open = 2;
    while (open > 0) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || ::poll(descriptors, 2, static_cast<int>(left)) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (descriptors[i].fd < 0 || descriptors[i].revents == 0)
                continue;
            char chunk[4096];
            ssize_t const count = ::read(descriptors[i].fd, chunk, sizeof chunk);
            if (count <= 0) {
                descriptors[i].fd = -1;
                --open;
                continue;
            }
            targets[i]->append(chunk, static_cast<std::size_t>(count));
        }
    }
}

} // namespace

std::filesystem::path serverBinary() { return TROVEFOLD_SERVER_BINARY; }

ServerProcess::ServerProcess(std::filesystem::path binary, std::filesystem::path home, std::filesystem::path tmp)
    : m_binary(std::move(binary))
{
    // Only what the program may look at; sanitizer settings pass through so CI findings still surface.
    m_environment = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
        "TMPDIR=" + tmp.string(),
        "PATH=/usr/bin:/bin",
        "TZ=UTC",
    };
    for (char const* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
        if (char const* value = std::getenv(name))
            m_environment.push_back(std::string(name) + "=" + value);
    }
}

void ServerProcess::addEnvironment(std::vector<std::string> const& entries)
{
    m_environment.insert(m_environment.end(), entries.begin(), entries.end());
}

ServerProcess::~ServerProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

pid_t ServerProcess::spawn(std::vector<std::string> const& arguments, int outFd, int errFd) const
{
    std::vector<std::string> argvText = { m_binary.string() };
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvText)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentText = m_environment;
    std::vector<char*> environment;
    for (auto& entry : environmentText)
        environment.push_back(entry.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ProcessResult ServerProcess::run(std::vector<std::string> const& arguments, std::chrono::milliseconds timeout)
{
    Pipe out = openPipe();
    Pipe err = openPipe();
    if (out.readEnd.get() < 0 || err.readEnd.get() < 0)
        return {};
    m_pid = spawn(arguments, out.writeEnd.get(), err.writeEnd.get());
    // Only the child's copies stay open, so the reads below end when the child does.
    out.writeEnd.reset();
    err.writeEnd.reset();
    ProcessResult result;
    drain(out.readEnd.get(), err.readEnd.get(), result.out, result.err, Clock::now() + timeout);
    result.exitStatus = waitForExit(timeout);
    return result;
}

std::optional<std::string> ServerProcess::start(std::vector<std::string> const& arguments, std::uint16_t port)
{
    // Another test's server may have taken the port meanwhile and answer in our server's place: with a data folder
    // given, only the server that reports it counts.
    auto const folder = std::ranges::find(arguments, "--data-dir");
    std::optional<std::string> const ownFolder
        = folder != arguments.end() && folder + 1 != arguments.end() ? std::optional(*(folder + 1)) : std::nullopt;
    m_pid = spawn(arguments, -1, -1);
    auto const deadline = Clock::now() + std::chrono::seconds(20);
    while (m_pid > 0 && Clock::now() < deadline) {
        if (auto reply = httpRequest(port, "GET", "/api/bootstrap"); reply && reply->status == 200) {
            auto const body = json::parse(reply->body);
            // The active workspace's folder: the data folder itself, or one inside it.
            std::string const folderOfAnswer = body ? stringVal(body->get("dataDirectory")) : std::string();
            if (body && (!ownFolder || folderOfAnswer == *ownFolder || folderOfAnswer.starts_with(*ownFolder + "/")))
                return stringVal(body->get("token"));
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

void ServerProcess::signal(int number) const
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

int ServerProcess::waitForExit(std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    while (m_pid > 0) {
        int status = 0;
        pid_t const done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 || Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace trovefold::testing

// webdav_servers.cpp: starting Apache, nginx, lighttpd, rclone and the fault proxy as children of the test.
#include "tests/support/webdav_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ports.h"
#include "tests/support/source_dir.h"

extern char** environ;

namespace trovefold::testing {

namespace {

using namespace std::chrono_literals;

constexpr char const* ApacheBinary = "/usr/sbin/apache2";
constexpr char const* ApacheModules = "/usr/lib/apache2/modules";
constexpr char const* NginxBinary = "/usr/sbin/nginx";
constexpr char const* NginxDavExtModule = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";
constexpr char const* LighttpdBinary = "/usr/sbin/lighttpd";
constexpr char const* LighttpdWebDAVModule = "/usr/lib/lighttpd/mod_webdav.so";

std::string readWhole(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeWhole(std::filesystem::path const& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool runToEnd(std::vector<std::string> const& argv, std::filesystem::path const& logFile)
{
    ChildProcess child;
    if (!child.start(argv, logFile))
        return false;
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (child.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return !child.running();
}

/// A password file in the htpasswd form both nginx and lighttpd read (Apache's MD5 scheme).
bool writeHtpasswd(std::filesystem::path const& file, WebDAVServer const& server, std::filesystem::path const& log)
{
    return runToEnd({ findProgram("htpasswd").string(), "-cbm", file.string(), server.user, server.password }, log);
}

/// Starts `argv` and waits for `port`; on failure adds a test failure quoting the server's logs.
bool startListening(WebDAVServer& server, std::vector<std::string> const& argv, int port, std::string_view name,
    std::filesystem::path const& outputLog)
{
    server.process = std::make_unique<ChildProcess>();
    if (server.process->start(argv, outputLog) && waitForPort(port, *server.process, 30s))
        return true;
    ADD_FAILURE() << name << " did not start:\n" << readWhole(outputLog) << readWhole(server.logFile);
    return false;
}

} // namespace

std::string webDAVName(WebDAVKind kind)
{
    switch (kind) {
    case WebDAVKind::Apache: return "apache";
    case WebDAVKind::Nginx: return "nginx";
    case WebDAVKind::Lighttpd: return "lighttpd";
    case WebDAVKind::Rclone: return "rclone";
    }
    return "unknown";
}

bool webDAVAvailable(WebDAVKind kind)
{
    bool const htpasswd = !findProgram("htpasswd").empty();
    switch (kind) {
    case WebDAVKind::Apache: return apacheAvailable();
    case WebDAVKind::Nginx:
        return htpasswd && ::access(NginxBinary, X_OK) == 0 && ::access(NginxDavExtModule, R_OK) == 0;
    case WebDAVKind::Lighttpd:
        return htpasswd && ::access(LighttpdBinary, X_OK) == 0 && ::access(LighttpdWebDAVModule, R_OK) == 0;
    case WebDAVKind::Rclone: return rcloneAvailable();
    }
    return false;
}

std::unique_ptr<WebDAVServer> startWebDAV(WebDAVKind kind, TempDir& dir)
{
    switch (kind) {
    case WebDAVKind::Apache: return startApache(dir);
    case WebDAVKind::Nginx: return startNginx(dir);
    case WebDAVKind::Lighttpd: return startLighttpd(dir);
    case WebDAVKind::Rclone: return startRclone(dir);
    }
    return nullptr;
}

std::filesystem::path findProgram(std::string_view name)
{
    char const* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        auto const candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool waitForPort(int port, ChildProcess const& process, std::chrono::seconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port))
            return true;
        if (!process.running())
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(std::vector<std::string> const& argv, std::filesystem::path const& logFile)
{
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Its own process group, so stopping it also stops the workers it forks (Apache's children).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int const rc = ::posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        m_pid = -1;
    return rc == 0;
}

bool ChildProcess::running() const
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Apache's workers may outlive the parent by a moment; the group is ours alone.
    ::kill(-m_pid, SIGKILL);
    m_pid = -1;
}

bool apacheAvailable() { return ::access(ApacheBinary, X_OK) == 0 && !findProgram("htpasswd").empty(); }
bool rcloneAvailable() { return !findProgram("rclone").empty(); }
bool faultProxyAvailable() { return !findProgram("python3").empty(); }

std::unique_ptr<WebDAVServer> startApache(TempDir& dir, ApacheAuth auth)
{
    auto server = std::make_unique<WebDAVServer>();
    auto const base = dir / "apache";
    auto const run = base / "run";
    server->folder = dir / "dav";
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(server->folder);
    server->user = "alice";
    server->password = "s3cret-pass";
    server->logFile = base / "error.log";
    bool const digest = auth == ApacheAuth::Digest;
    constexpr char const* Realm = "Trovefold test";
    // htdigest only asks interactively; its file is one line of user, realm and MD5(user:realm:password).
    bool const passwordsWritten = digest
        ? runToEnd({ findProgram("python3").string(), "-c",
                       // The two halves of the script are one argument.
                       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                       "import hashlib, sys; u, r, p, f = sys.argv[1:]; "
                       "open(f, 'w').write('%s:%s:%s\\n' % (u, r, hashlib.md5(('%s:%s:%s' % (u, r, "
                       "p)).encode()).hexdigest()))",
                       server->user, Realm, server->password, (base / "htpasswd").string() },
              base / "htpasswd.log")
        : runToEnd({ findProgram("htpasswd").string(), "-cbB", (base / "htpasswd").string(), server->user,
                       server->password },
              base / "htpasswd.log");
    if (!passwordsWritten) {
        ADD_FAILURE() << "the password file could not be written";
        return nullptr;
    }
    int const port = freePort();
    bool const root = ::geteuid() == 0;
    if (root) {
        // Apache refuses to serve as root and switches to "nobody": let it reach the files of this test only.
        for (auto const& path : { dir.path(), base, run, server->folder })
            std::filesystem::permissions(path, std::filesystem::perms::all);
        std::filesystem::permissions(base / "htpasswd",
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                | std::filesystem::perms::others_read);
    }
    std::string config;
    auto line = [&config](std::string const& text) { config += text + "\n"; };
    for (auto const* module : { "mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
             digest ? "auth_digest" : "auth_basic", "alias", "dav", "dav_fs" })
        line(std::string("LoadModule ") + module + "_module " + ApacheModules + "/mod_" + module + ".so");
    line("ServerRoot \"" + base.string() + "\"");
    line("ServerName 127.0.0.1");
    line("Listen 127.0.0.1:" + std::to_string(port));
    line("PidFile \"" + (run / "httpd.pid").string() + "\"");
    line("DefaultRuntimeDir \"" + run.string() + "\"");
    line("Mutex file:" + run.string() + " default");
    line("ErrorLog \"" + server->logFile.string() + "\"");
    line("LogLevel warn");
    if (root) {
        line("User nobody");
        line("Group nogroup");
    }
    line("StartServers 1");
    line("ServerLimit 2");
    line("ThreadsPerChild 32");
    line("MaxRequestWorkers 64");
    line("KeepAliveTimeout 30");
    line("DocumentRoot \"" + server->folder.string() + "\"");
    line("DAVLockDB \"" + (run / "davlock").string() + "\"");
    line("Alias /dav \"" + server->folder.string() + "\"");
    line("<Directory \"" + server->folder.string() + "\">");
    line("  Dav On");
    line(digest ? "  AuthType Digest" : "  AuthType Basic");
    line(std::string("  AuthName \"") + Realm + "\"");
    if (digest)
        line("  AuthDigestProvider file");
    line("  AuthUserFile \"" + (base / "htpasswd").string() + "\"");
    line("  Require valid-user");
    line("</Directory>");
    writeWhole(base / "httpd.conf", config);

    server->process = std::make_unique<ChildProcess>();
    if (!server->process->start(
            { ApacheBinary, "-f", (base / "httpd.conf").string(), "-DFOREGROUND" }, base / "stdout.log")
        || !waitForPort(port, *server->process, 30s)) {
        ADD_FAILURE() << "Apache did not start:\n" << readWhole(base / "stdout.log") << readWhole(server->logFile);
        return nullptr;
    }
    server->url = "http://127.0.0.1:" + std::to_string(port) + "/dav/";
    return server;
}

std::unique_ptr<WebDAVServer> startNginx(TempDir& dir)
{
    auto server = std::make_unique<WebDAVServer>();
    auto const base = dir / "nginx-run";
    server->folder = dir / "nginx";
    std::filesystem::create_directories(base / "body");
    std::filesystem::create_directories(server->folder);
    server->user = "carol";
    server->password = "nginx-pass";
    server->logFile = base / "error.log";
    if (!writeHtpasswd(base / "htpasswd", *server, base / "htpasswd.log")) {
        ADD_FAILURE() << "htpasswd failed";
        return nullptr;
    }
    int const port = freePort();
    std::string config;
    auto line = [&config](std::string const& text) { config += text + "\n"; };
    line("daemon off;");
    // As root, nginx's workers would otherwise run as nobody and could not write the test's folder.
    if (::geteuid() == 0)
        line("user root root;");
    line("worker_processes 1;");
    line("pid " + (base / "nginx.pid").string() + ";");
    line("error_log " + server->logFile.string() + " warn;");
    line(std::string("load_module ") + NginxDavExtModule + ";");
    line("events { worker_connections 256; }");
    line("http {");
    line("  access_log " + (base / "access.log").string() + ";");
    for (auto const* temp : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
        line(std::string("  ") + temp + "_temp_path " + (base / "body").string() + ";");
    line("  server {");
    line("    listen 127.0.0.1:" + std::to_string(port) + ";");
    line("    client_max_body_size 0;");
    line("    location /dav/ {");
    line("      alias " + server->folder.string() + "/;");
    line("      dav_methods PUT DELETE MKCOL COPY MOVE;");
    line("      dav_ext_methods PROPFIND OPTIONS;");
    line("      create_full_put_path on;");
    line("      dav_access user:rw group:rw all:r;");
    line("      auth_basic \"Trovefold test\";");
    line("      auth_basic_user_file " + (base / "htpasswd").string() + ";");
    line("    }");
    line("  }");
    line("}");
    writeWhole(base / "nginx.conf", config);
    if (!startListening(*server, { NginxBinary, "-p", base.string(), "-c", (base / "nginx.conf").string() }, port,
            "nginx", base / "stdout.log"))
        return nullptr;
    server->url = "http://127.0.0.1:" + std::to_string(port) + "/dav/";
    return server;
}

std::unique_ptr<WebDAVServer> startLighttpd(TempDir& dir, ServerAccess access)
{
    auto server = std::make_unique<WebDAVServer>();
    auto const base = dir / "lighttpd-run";
    server->folder = dir / "lighttpd";
    std::filesystem::create_directories(base / "uploads");
    std::filesystem::create_directories(server->folder);
    server->user = "dave";
    server->password = "lighttpd-pass";
    server->logFile = base / "error.log";
    if (!writeHtpasswd(base / "htpasswd", *server, base / "htpasswd.log")) {
        ADD_FAILURE() << "htpasswd failed";
        return nullptr;
    }
    int const port = freePort();
    std::string config;
    auto line = [&config](std::string const& text) { config += text + "\n"; };
    line("server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\")");
    line("server.document-root = \"" + server->folder.string() + "\"");
    line("server.bind = \"127.0.0.1\"");
    line("server.port = " + std::to_string(port));
    line("server.errorlog = \"" + server->logFile.string() + "\"");
    line("server.upload-dirs = (\"" + (base / "uploads").string() + "\")");
    line("webdav.activate = \"enable\"");
    line(std::string("webdav.is-readonly = \"") + (access == ServerAccess::ReadOnly ? "enable" : "disable") + "\"");
    line("auth.backend = \"htpasswd\"");
    line("auth.backend.htpasswd.userfile = \"" + (base / "htpasswd").string() + "\"");
    line("auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"Trovefold test\", \"require\" => "
         "\"valid-user\"))");
    writeWhole(base / "lighttpd.conf", config);
    if (!startListening(*server, { LighttpdBinary, "-D", "-f", (base / "lighttpd.conf").string() }, port, "lighttpd",
            base / "stdout.log"))
        return nullptr;
    server->url = "http://127.0.0.1:" + std::to_string(port) + "/";
    return server;
}

std::unique_ptr<WebDAVServer> startRclone(TempDir& dir)
{
    auto server = std::make_unique<WebDAVServer>();
    server->folder = dir / "rclone";
    std::filesystem::create_directories(server->folder);
    server->user = "bob";
    server->password = "rclone-pass";
    server->logFile = dir / "rclone.log";
    writeWhole(dir / "rclone.conf", "");
    int const port = freePort();
    server->process = std::make_unique<ChildProcess>();
    if (!server->process->start({ findProgram("rclone").string(), "serve", "webdav", server->folder.string(), "--addr",
                                    "127.0.0.1:" + std::to_string(port), "--user", server->user, "--pass",
                                    server->password, "--config", (dir / "rclone.conf").string() },
            server->logFile)
        || !waitForPort(port, *server->process, 30s)) {
        ADD_FAILURE() << "rclone did not start:\n" << readWhole(server->logFile);
        return nullptr;
    }
    server->url = "http://127.0.0.1:" + std::to_string(port) + "/";
    return server;
}

std::unique_ptr<FaultProxy> FaultProxy::start(TempDir& dir, WebDAVServer const& upstream)
{
    auto proxy = std::unique_ptr<FaultProxy>(new FaultProxy());
    // "http://127.0.0.1:<port>/path/" of the upstream.
    auto const afterScheme = upstream.url.substr(upstream.url.find("//") + 2);
    auto const hostPort = afterScheme.substr(0, afterScheme.find('/'));
    auto const path = afterScheme.substr(hostPort.size());
    auto const upstreamPort = hostPort.substr(hostPort.find(':') + 1);
    int const port = freePort();
    auto const name = "proxy-" + std::to_string(port);
    proxy->m_rules = dir / (name + "-rules.json");
    proxy->m_log = dir / (name + "-requests.log");
    proxy->m_traffic = dir / (name + "-traffic.log");
    writeWhole(proxy->m_rules, "[]");
    writeWhole(proxy->m_log, "");
    writeWhole(proxy->m_traffic, "");
    auto const script = sourceDir() / "tests" / "support" / "fault_proxy.py";
    if (!proxy->m_process.start(
            { findProgram("python3").string(), script.string(), std::to_string(port), "127.0.0.1", upstreamPort,
                proxy->m_rules.string(), proxy->m_log.string(), proxy->m_traffic.string() },
            dir / (name + ".log"))
        || !waitForPort(port, proxy->m_process, 30s)) {
        ADD_FAILURE() << "fault proxy did not start:\n" << readWhole(dir / (name + ".log"));
        return nullptr;
    }
    proxy->m_url = "http://127.0.0.1:" + std::to_string(port) + path;
    return proxy;
}

void FaultProxy::setRules(std::string_view rulesJson) const
{
    // Written whole and renamed, so the proxy never reads half a rule list.
    writeWhole(m_rules.string() + ".tmp", rulesJson);
    std::filesystem::rename(m_rules.string() + ".tmp", m_rules);
}

std::vector<std::string> FaultProxy::requests() const
{
    std::vector<std::string> out;
    std::istringstream in(readWhole(m_log));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<FaultProxy::Exchange> FaultProxy::traffic() const
{
    std::vector<Exchange> out;
    std::istringstream in(readWhole(m_traffic));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Exchange exchange;
        if (fields >> exchange.method >> exchange.path >> exchange.received >> exchange.sent)
            out.push_back(std::move(exchange));
    }
    return out;
}

void FaultProxy::clearRequests() const
{
    writeWhole(m_log, "");
    writeWhole(m_traffic, "");
}

} // namespace trovefold::testing

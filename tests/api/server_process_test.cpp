// server_process_test.cpp: TrovefoldServer as a user runs it: options, data folder, start failures, the gate,
// the HTTP limits and the quit paths, against the real binary on a free loopback port.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "tests/api/raw_http.h"
#include "tests/api/server_process.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"

namespace trovefold::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char const* BadToken = "Неверный локальный защитный токен";
constexpr char const* BadJSON = "Некорректный JSON-запрос";

std::string errorOf(RawResponse const& response)
{
    return stringVal(json::parse(response.body).value_or(json::Value()).get("error"));
}

unsigned modeOf(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

std::vector<std::string> linesOf(fs::path const& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool isEmptyFolder(fs::path const& path)
{
    return fs::is_directory(path) && fs::directory_iterator(path) == fs::directory_iterator();
}

/// A sealed home, temporary folder and data folder per test.
class ServerProcessTest : public ::testing::Test {
protected:
    ServerProcessTest()
    {
        fs::create_directories(home());
        fs::create_directories(tmp());
    }
    fs::path home() const { return m_dir / "home"; }
    fs::path tmp() const { return m_dir / "tmp"; }
    fs::path data() const { return m_dir / "data"; }
    fs::path defaultData() const { return home() / "Documents" / "TrovefoldData"; }
    fs::path tmpLog() const { return tmp() / "TrovefoldData" / "logs" / "startup.log"; }

    /// A copy of the server binary in its own folder, so that "data" beside it is ours to arrange.
    fs::path installedBinary()
    {
        auto const folder = m_dir / "app";
        fs::create_directories(folder);
        fs::copy_file(serverBinary(), folder / "TrovefoldServer", fs::copy_options::overwrite_existing);
        return folder / "TrovefoldServer";
    }

    TempDir m_dir;
};

TEST_F(ServerProcessTest, VersionPrintsOneLineAndTouchesNoFolder)
{
    ServerProcess server(serverBinary(), home(), tmp());
    for (auto const& arguments :
        std::vector<std::vector<std::string>> { { "--version" }, { "-version", "--data-dir", data().string() } }) {
        auto const result = server.run(arguments);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, "1.0.0\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(isEmptyFolder(home()));
    EXPECT_TRUE(isEmptyFolder(tmp()));
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ServerProcessTest, UnknownOptionsShowUsageWithStatus2AndHelpWithStatus0)
{
    ServerProcess server(serverBinary(), home(), tmp());
    auto const unknown = server.run({ "--no-browser", "--frobnicate" });
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_THAT(unknown.err, HasSubstr("-frobnicate"));
    EXPECT_THAT(unknown.err, HasSubstr("local HTTP port"));
    EXPECT_EQ(unknown.out, "");
    for (char const* help : { "-h", "--help" }) {
        auto const shown = server.run({ help });
        EXPECT_EQ(shown.exitStatus, 0) << help;
        EXPECT_THAT(shown.err, HasSubstr("do not open a browser"));
    }
    EXPECT_EQ(server.run({ "--port", "not-a-number" }).exitStatus, 2);
    EXPECT_TRUE(isEmptyFolder(home()));
}

TEST_F(ServerProcessTest, FirstStartMovesLegacyDataIntoTheDefaultFolder)
{
    auto const binary = installedBinary();
    auto const legacy = binary.parent_path() / "data";
    writeTextFile(legacy / "ui-preferences.json", R"({"theme": "dark"})");
    writeTextFile(legacy / "images" / "photo.bin", "jpeg bytes");
    writeTextFile(legacy / "spaces" / "w1" / "state.json", "{}");
    ASSERT_EQ(::chmod((legacy / "images" / "photo.bin").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((legacy / "ui-preferences.json").c_str(), 0604), 0);

    ServerProcess server(binary, home(), tmp());
    auto const port = freePort();
    auto const token = server.start({ "--port", std::to_string(port), "--no-browser" }, port);
    ASSERT_TRUE(token.has_value());
    auto const status = httpRequest(port, "GET", "/api/status");
    ASSERT_TRUE(status.has_value());
    auto const body = json::parse(status->body).value_or(json::Value());
    EXPECT_EQ(stringVal(body.get("dataDirectory")), defaultData().string());
    // The migrated preferences are the ones in use.
    EXPECT_EQ(stringVal(body.get("preferences").get("theme")), "dark");
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(10s), 0);

    EXPECT_EQ(readTextFile(defaultData() / "images" / "photo.bin"), "jpeg bytes");
    EXPECT_EQ(readTextFile(defaultData() / "spaces" / "w1" / "state.json"), "{}");
    EXPECT_EQ(modeOf(defaultData() / "images" / "photo.bin"), 0640u);
    EXPECT_EQ(modeOf(defaultData() / "ui-preferences.json"), 0604u);
    // The legacy folder is exactly as it was: same files, nothing added by the server.
    EXPECT_EQ(readTextFile(legacy / "ui-preferences.json"), R"({"theme": "dark"})");
    EXPECT_FALSE(fs::exists(legacy / "state.json"));
    EXPECT_FALSE(fs::exists(legacy / "logs"));

    // A second start copies nothing over the data in use.
    writeTextFile(legacy / "late.txt", "late");
    auto const again = server.start({ "--port", std::to_string(port), "--no-browser" }, port);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *token); // a new token at every start
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(10s), 0);
    EXPECT_FALSE(fs::exists(defaultData() / "late.txt"));
}

TEST_F(ServerProcessTest, DefaultFolderFollowsTheXdgDocumentsFolder)
{
    writeTextFile(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    fs::create_directories(home() / "Документы");
    ServerProcess server(serverBinary(), home(), tmp());
    auto const port = freePort();
    ASSERT_TRUE(server.start({ "--port", std::to_string(port), "--no-browser" }, port).has_value());
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(10s), 0);
    EXPECT_TRUE(fs::is_directory(home() / "Документы" / "TrovefoldData" / "images"));
    EXPECT_FALSE(fs::exists(home() / "Documents"));
}

TEST_F(ServerProcessTest, StartFailuresAreLoggedAsOneLineAndEndWithStatus0)
{
    // A legacy folder holding a symbolic link: nothing is migrated and nothing is created.
    {
        auto const binary = installedBinary();
        writeTextFile(binary.parent_path() / "data" / "state.json", "{}");
        fs::create_symlink("/etc/hostname", binary.parent_path() / "data" / "escape");
        ServerProcess server(binary, home(), tmp());
        auto const result = server.run({ "--no-browser", "--port", std::to_string(freePort()) });
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_FALSE(fs::exists(defaultData()));
        EXPECT_TRUE(isEmptyFolder(defaultData().parent_path()));
        auto const lines = linesOf(tmpLog());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("symbolic links are not supported in the data folder: escape"));
        fs::remove_all(tmp() / "TrovefoldData");
        fs::remove_all(binary.parent_path() / "data");
    }
    // A file where the default data folder should be.
    {
        writeTextFile(defaultData(), "not a folder");
        ServerProcess server(serverBinary(), home(), tmp());
        EXPECT_EQ(server.run({ "--no-browser" }).exitStatus, 0);
        auto const lines = linesOf(tmpLog());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("the data folder path is taken by a file: " + defaultData().string()));
        EXPECT_THAT(lines[0], ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z .*"));
    }
    // A port somebody else holds.
    {
        auto const holder = trovefold::testing::listenOnLoopback();
        ASSERT_GE(holder.socket.get(), 0);
        auto const port = std::to_string(holder.port);
        ServerProcess server(serverBinary(), home(), tmp());
        EXPECT_EQ(server.run({ "--no-browser", "--port", port, "--data-dir", data().string() }).exitStatus, 0);
        auto const lines = linesOf(data() / "logs" / "startup.log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("127.0.0.1:" + port));
    }
}

TEST_F(ServerProcessTest, ASecondServerOnTheSameFolderEndsWithStatus0AndTheFirstServesOn)
{
    ServerProcess first(serverBinary(), home(), tmp());
    auto const port = freePort();
    auto const token
        = first.start({ "--no-browser", "--port", std::to_string(port), "--data-dir", data().string() }, port);
    ASSERT_TRUE(token.has_value());
    // Another port, and the same folder written another way: the lock is on the folder, not on its spelling.
    ServerProcess second(serverBinary(), home(), tmp());
    auto const result = second.run(
        { "--no-browser", "--port", std::to_string(freePort()), "--data-dir", (data() / ".").string() }, 10s);
    EXPECT_EQ(result.exitStatus, 0);
    auto const lines = linesOf(data() / "logs" / "startup.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("cannot use the data folder " + data().string()));
    EXPECT_THAT(lines[0], HasSubstr(": another Trovefold uses this folder"));
    EXPECT_EQ(httpRequest(port, "GET", "/api/status")->status, 200);

    // Once the first has ended, the folder is free again.
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitForExit(10s), 0);
    auto const again = freePort();
    EXPECT_TRUE(second.start({ "--no-browser", "--port", std::to_string(again), "--data-dir", data().string() }, again)
            .has_value());
}

TEST_F(ServerProcessTest, HundredsOfResetsSwitchesAndFailedOpensLeakNoDescriptor)
{
    // Under a hard limit of 256 open files: one descriptor kept per reset, switch or failed open would make every
    // write fail with "Too many open files" long before the end.
    ServerProcess server("/usr/bin/prlimit", home(), tmp());
    auto const port = freePort();
    auto const token = server.start({ "--nofile=256", serverBinary().string(), "--no-browser", "--port",
                                        std::to_string(port), "--data-dir", data().string() },
        port);
    ASSERT_TRUE(token.has_value());
    auto const call = [&](std::string_view method, std::string const& target, std::string_view body = {}) {
        auto const response = httpRequest(port, method, target, { { "X-Trovefold-Token", *token } }, body);
        EXPECT_TRUE(response.has_value()) << method << " " << target;
        return response.value_or(RawResponse {});
    };
    auto const created = [&](std::string const& name) {
        auto const reply = call("POST", "/api/workspaces", R"({"name": ")" + name + R"(", "activate": false})");
        EXPECT_EQ(reply.status, 201) << reply.body;
        return stringVal(json::parse(reply.body).value_or(json::Value()).get("workspace").get("id"));
    };
    std::string const first = created("Первое");
    std::string const second = created("Второе");
    std::string const damaged = created("Испорченное");
    writeTextFile(data() / "spaces" / damaged / "state.json", "{ damaged");

    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(call("POST", "/api/items", R"({"name": "Коробка"})").status, 201);
        ASSERT_EQ(call("POST", "/api/local-data/reset").status, 200);
        ASSERT_EQ(call("POST", "/api/workspaces/" + (round % 2 == 0 ? first : second) + "/activate").status, 200);
        EXPECT_NE(call("POST", "/api/workspaces/" + damaged + "/activate").status, 200);
    }
    // Still writing state.json, with about as many descriptors as at the start.
    EXPECT_EQ(call("POST", "/api/items", R"({"name": "Последняя"})").status, 201);
    std::size_t open = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd"))
        ++open;
    EXPECT_LT(open, 64u);
}

TEST_F(ServerProcessTest, QuitBySignalOrShutdownRouteEndsWithStatus0)
{
    ServerProcess server(serverBinary(), home(), tmp());
    auto const port = freePort();
    std::vector<std::string> const arguments
        = { "--port", std::to_string(port), "--no-browser", "--data-dir", data().string() };

    // SIGTERM while a client holds an idle keep-alive connection.
    ASSERT_TRUE(server.start(arguments, port).has_value());
    RawConnection idle(port);
    ASSERT_TRUE(idle.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    ASSERT_TRUE(idle.readResponse().has_value());
    auto const started = Clock::now();
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(5s), 0);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_FALSE(httpRequest(port, "POST", "/api/shutdown").has_value());

    // The shutdown route answers first, then the process ends.
    auto const token = server.start(arguments, port);
    ASSERT_TRUE(token.has_value());
    auto const answer = httpRequest(port, "POST", "/api/shutdown", { { "X-Trovefold-Token", *token } });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"ok":true})");
    EXPECT_EQ(server.waitForExit(5s), 0);
    EXPECT_FALSE(fs::exists(data() / "logs" / "startup.log"));
}

/// One server for the gate and limit tests, which only read or change preferences.
class GateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        fs::create_directories(s_dir->path() / "home");
        fs::create_directories(s_dir->path() / "tmp");
        s_server = new ServerProcess(serverBinary(), s_dir->path() / "home", s_dir->path() / "tmp");
        s_port = freePort();
        auto const token = s_server->start(
            { "--port", std::to_string(s_port), "--no-browser", "--data-dir", (s_dir->path() / "data").string() },
            s_port);
        s_token = token.value_or("");
    }
    static void TearDownTestSuite()
    {
        s_server->signal(SIGTERM);
        EXPECT_EQ(s_server->waitForExit(10s), 0);
        delete s_server;
        delete s_dir;
    }
    void SetUp() override { ASSERT_FALSE(s_token.empty()) << "TrovefoldServer did not start"; }

    static std::string host() { return "127.0.0.1:" + std::to_string(s_port); }
    static RawResponse call(std::string_view method, std::string_view target,
        std::vector<std::pair<std::string, std::string>> const& headers = {}, std::string_view body = {})
    {
        auto response = httpRequest(s_port, method, target, headers, body);
        EXPECT_TRUE(response.has_value()) << method << " " << target;
        return response.value_or(RawResponse {});
    }
    static RawResponse post(std::string_view target, std::string_view body)
    {
        return call("POST", target, { { "X-Trovefold-Token", s_token } }, body);
    }

    static inline TempDir* s_dir = nullptr;
    static inline ServerProcess* s_server = nullptr;
    static inline std::uint16_t s_port = 0;
    static inline std::string s_token;
};

TEST_F(GateTest, TokenIsNeededForEveryMethodButGet)
{
    EXPECT_EQ(call("GET", "/api/status").status, 200);
    auto const bootstrap = json::parse(call("GET", "/api/bootstrap").body).value_or(json::Value());
    EXPECT_EQ(stringVal(bootstrap.get("token")), s_token);
    EXPECT_FALSE(json::parse(call("GET", "/api/status").body).value_or(json::Value()).has("token"));

    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    Case const cases[] = {
        { {}, 403 },
        { { { "X-Trovefold-Token", "" } }, 403 },
        { { { "X-Trovefold-Token", text::toUpper(s_token) } }, 403 },
        { { { "X-Trovefold-Token", s_token + "0" } }, 403 },
        { { { "X-Trovefold-Token", s_token } }, 200 },
        { { { "x-trovefold-token", s_token } }, 200 },
    };
    for (auto const& [headers, status] : cases) {
        auto const response = call("POST", "/api/preferences", headers, R"({"theme": "light"})");
        EXPECT_EQ(response.status, status) << (headers.empty() ? "no header" : headers[0].second);
        if (status == 403) {
            EXPECT_EQ(errorOf(response), BadToken);
        }
    }
    for (char const* method : { "PUT", "DELETE", "PATCH" })
        EXPECT_EQ(call(method, "/api/status").status, 403) << method;
    // HEAD answers have no body, so read the raw head.
    RawConnection head(s_port);
    ASSERT_TRUE(head.send("HEAD /api/status HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(head.readUntilClose(5s), StartsWith("HTTP/1.1 403 "));
}

TEST_F(GateTest, OnlyLoopbackHostNamesAreServed)
{
    auto const port = std::to_string(s_port);
    struct Case {
        std::string host;
        int status;
    };
    Case const cases[] = {
        { "127.0.0.1:" + port, 200 },
        { "localhost:" + port, 200 },
        { "LocalHost:" + port, 200 },
        { "[::1]:" + port, 200 },
        { "evil.example:" + port, 403 },
        { "evil.example", 403 },
        { "127.0.0.1", 403 },
        { "127.0.0.1:1" + port, 403 },
        { "localhost:" + port + ".evil.example", 403 },
        { "", 403 },
    };
    for (auto const& [hostName, status] : cases) {
        for (char const* target : { "/api/bootstrap", "/" }) {
            auto const response = call("GET", target, { { "Host", hostName } });
            EXPECT_EQ(response.status, status) << hostName << " " << target;
            if (status == 403) {
                EXPECT_EQ(response.body.find(s_token), std::string::npos);
                EXPECT_FALSE(errorOf(response).empty());
            }
        }
    }
}

TEST_F(GateTest, EveryAnswerCarriesTheSecurityHeaders)
{
    std::vector<RawResponse> const answers = {
        call("GET", "/"),
        call("GET", "/brand_icon.png"),
        call("GET", "/api/status"),
        call("POST", "/api/status"),
        call("GET", "/api/no-such-route"),
        post("/api/preferences", "[]"),
        call("GET", "/", { { "Host", "evil.example" } }),
    };
    std::vector<int> statuses;
    for (auto const& answer : answers) {
        statuses.push_back(answer.status);
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(answer.header("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    }
    EXPECT_EQ(statuses, (std::vector<int> { 200, 200, 200, 403, 404, 400, 403 }));
    EXPECT_EQ(errorOf(answers[4]), "Метод API не найден");
    EXPECT_EQ(answers[2].header("Cache-Control"), "no-store");
}

TEST_F(GateTest, EveryPagePathServesThePageAndNothingLeavesTheWebFolder)
{
    auto const page = call("GET", "/index.html");
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.body, StartsWith("<!doctype html>"));
    for (char const* target : { "/", "/some/other/path", "/../../outside", "/%2e%2e/%2e%2e/etc/passwd",
             "/a/../../index.html", "/web/index.html" }) {
        auto const response = call("GET", target);
        EXPECT_EQ(response.status, 200) << target;
        EXPECT_EQ(response.body, page.body) << target;
        EXPECT_EQ(response.header("Cache-Control"), "no-cache") << target;
        EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8") << target;
    }
    auto const icon = call("GET", "/brand_icon.png");
    EXPECT_EQ(icon.header("Content-Type"), "image/png");
    EXPECT_THAT(icon.body, StartsWith("\x89PNG"));
    // The product icon is 512 pixels square: the header's width and height, big-endian after the signature.
    EXPECT_EQ(icon.body.substr(16, 8), std::string("\0\0\x02\0\0\0\x02\0", 8));
    // The method of a static request is not looked at, and static files need no token.
    EXPECT_EQ(call("POST", "/index.html").body, page.body);
}

TEST_F(GateTest, JSONBodiesAreLimitedTo64KiBOnThePreferencesRoute)
{
    auto body = [](std::size_t size) {
        std::string const head = R"({"theme": "dark", "padding": ")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    ASSERT_EQ(body(65536).size(), 65536u);
    auto const exact = post("/api/preferences", body(65536));
    EXPECT_EQ(exact.status, 200) << exact.body;
    auto const preferences = json::parse(exact.body).value_or(json::Value()).get("preferences");
    EXPECT_EQ(stringVal(preferences.get("theme")), "dark");

    auto const over = post("/api/preferences", body(65537));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(errorOf(over), BadJSON);
    for (char const* refused : { "[]", "[{\"theme\": \"dark\"}]", "{", "\"dark\"" }) {
        auto const response = post("/api/preferences", refused);
        EXPECT_EQ(response.status, 400) << refused;
        EXPECT_EQ(errorOf(response), BadJSON) << refused;
    }
    // null is an empty object: accepted as JSON, then refused for holding no preference.
    auto const null = post("/api/preferences", "null");
    EXPECT_EQ(null.status, 400);
    EXPECT_EQ(errorOf(null), "Не указаны настройки для сохранения");
}

TEST_F(GateTest, PreferencesAreSavedInOrderAndTheFirstFailureStops)
{
    auto const refused = post("/api/preferences", R"({"language": "xx", "theme": "light"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(errorOf(refused), "Unsupported interface language");
    auto const saved = post("/api/preferences",
        R"({"theme": "dark", "sortMode": "updated", "sortAscending": true, "language": "pt-BR", "labelPaper": "letter"})");
    ASSERT_EQ(saved.status, 200);
    auto const preferences = json::parse(saved.body).value_or(json::Value()).get("preferences");
    EXPECT_EQ(json::toCompact(preferences),
        R"({"autoSyncEnabled":true,"favoritesFirst":false,"labelPaper":"letter","language":"pt-BR",)"
        R"("photoQuality":"standard","sortAscending":false,"sortMode":"updated","theme":"dark"})");
    EXPECT_EQ(errorOf(post("/api/preferences", R"({"labelPaper": "A3"})")), "Unsupported label paper");
    auto const file = readTextFile(s_dir->path() / "data" / "ui-preferences.json");
    EXPECT_THAT(file, StartsWith("{\n  \"language\": \"pt-BR\",\n"));
    EXPECT_FALSE(post("/api/preferences", R"({"theme": "blue"})").status == 200);
    EXPECT_THAT(readTextFile(s_dir->path() / "data" / "ui-preferences.json"), HasSubstr("\"theme\": \"dark\""));
}

TEST_F(GateTest, OneMebibyteOfHeadersIsRefusedAndOthersAreStillServed)
{
    RawConnection big(s_port);
    std::string request = "GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n";
    for (int i = 0; request.size() < 1024 * 1024 + 1024; ++i)
        request += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    request += "\r\n";
    big.send(request);
    auto const refused = big.readResponse();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 431);
    EXPECT_EQ(call("GET", "/api/status").status, 200);
}

TEST_F(GateTest, TwoHundredIdleConnectionsDoNotBlockOthers)
{
    std::vector<RawConnection> idle;
    for (int i = 0; i < 200; ++i) {
        idle.emplace_back(s_port);
        ASSERT_TRUE(idle.back().connected()) << i;
    }
    auto const started = Clock::now();
    EXPECT_EQ(call("GET", "/api/status").status, 200);
    EXPECT_LT(Clock::now() - started, 2s);
}

TEST_F(GateTest, SlowHeadersAreCutAfterFifteenSecondsWhileOthersAreServed)
{
    RawConnection slow(s_port);
    ASSERT_TRUE(slow.send("GET /api/status HTTP/1.1\r\n"));
    auto const started = Clock::now();
    bool cut = false;
    int served = 0;
    // A byte every half second satisfies any per-read timeout; only a total limit ends this.
    while (!cut && Clock::now() - started < 20s) {
        if (!slow.send("X")) {
            cut = true;
            break;
        }
        if (call("GET", "/api/status").status == 200)
            ++served;
        cut = slow.waitForClose(500ms);
    }
    auto const elapsed = Clock::now() - started;
    EXPECT_TRUE(cut);
    EXPECT_GE(elapsed, 14s);
    EXPECT_LT(elapsed, 17s);
    EXPECT_GE(served, 20);
}

} // namespace
} // namespace trovefold::testing

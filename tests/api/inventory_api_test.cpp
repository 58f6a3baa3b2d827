// inventory_api_test.cpp: the inventory routes through a real TrovefoldServer process on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace trovefold::testing {
namespace {

using ::testing::ElementsAre;

struct Reply {
    int status = 0;
    std::string headers; // lower-cased header block
    std::string body;
    [[nodiscard]] json::Value json() const { return json::parse(body).value_or(json::Value()); }
    [[nodiscard]] std::string error() const { return stringVal(json().get("error")); }
};

std::uint16_t freePort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One request on its own connection ("Connection: close"), read to the end.
std::optional<Reply> request(std::uint16_t port, std::string const& method, std::string const& target,
    std::string const& body = {}, std::string const& token = {})
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!token.empty())
        out += "X-Trovefold-Token: " + token + "\r\n";
    out += "\r\n" + body;
    for (std::size_t sent = 0; sent < out.size();) {
        ssize_t const n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        in.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t const headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos || in.size() < 12)
        return std::nullopt;
    Reply reply;
    reply.status = std::stoi(in.substr(9, 3));
    reply.headers = text::toLower(in.substr(0, headEnd));
    reply.body = in.substr(headEnd + 4);
    return reply;
}

class Server {
public:
    Server()
    {
        m_port = freePort();
        std::vector<std::string> args = {TROVEFOLD_SERVER_BINARY, "--port", std::to_string(m_port), "--data-dir",
            (m_dir.path() / "data").string(), "--no-browser"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (auto reply = request(m_port, "GET", "/api/bootstrap"); reply && reply->status == 200) {
                m_token = stringVal(reply->json().get("token"));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    ~Server()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    [[nodiscard]] bool ready() const { return !m_token.empty(); }
    Reply call(std::string const& method, std::string const& target, std::string const& body = {})
    {
        auto reply = request(m_port, method, target, body, method == "GET" ? std::string() : m_token);
        EXPECT_TRUE(reply.has_value()) << method << " " << target;
        return reply.value_or(Reply{});
    }
    Reply callWithoutToken(std::string const& method, std::string const& target)
    {
        return request(m_port, method, target).value_or(Reply{});
    }

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_token;
};

class InventoryApiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.ready()) << "TrovefoldServer did not start"; }

    std::string createItem(std::string const& body)
    {
        Reply const reply = m_server.call("POST", "/api/items", body);
        EXPECT_EQ(reply.status, 201) << reply.body;
        return stringVal(reply.json().get("id"));
    }
    static std::vector<std::string> names(json::Value const& list)
    {
        std::vector<std::string> out;
        for (json::Value const& entry : list.array())
            out.push_back(stringVal(entry.get("name")));
        return out;
    }

    Server m_server;
};

TEST_F(InventoryApiTest, ItemLifecycleOverHttp)
{
    std::string const room = createItem(R"({"name": "Комната"})");
    std::string const box = createItem(R"({"name": "Коробка", "parentId": ")" + room + R"("})");
    EXPECT_EQ(m_server.call("POST", "/api/items", R"({"name": " "})").error(), "Введите название объекта");
    EXPECT_EQ(m_server.call("POST", "/api/items", R"({"name": " "})").status, 400);

    Reply listed = m_server.call("GET", "/api/items?parentId=" + room);
    EXPECT_EQ(listed.status, 200);
    EXPECT_THAT(names(listed.json().get("items")), ElementsAre("Коробка"));
    EXPECT_NE(listed.headers.find("cache-control: no-store"), std::string::npos);

    // A trailing "/" names the same item.
    Reply const renamed = m_server.call("PUT", "/api/items/" + box + "/", R"({"name": "Ящик"})");
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(stringVal(renamed.json().get("name")), "Ящик");
    EXPECT_EQ(stringVal(m_server.call("GET", "/api/items/" + box).json().get("ancestry").array().at(0).get("id")), room);
    EXPECT_EQ(m_server.call("GET", "/api/items/missing").status, 404);

    Reply const deleted = m_server.call("DELETE", "/api/items/" + room);
    EXPECT_EQ(deleted.body, R"({"deleted":2})");
    EXPECT_THAT(names(m_server.call("GET", "/api/items?deleted=1").json().get("items")),
        ::testing::UnorderedElementsAre("Комната", "Ящик"));
    EXPECT_TRUE(m_server.call("GET", "/api/items?deleted=true").json().get("items").array().empty());
    EXPECT_EQ(m_server.call("POST", "/api/items/" + room + "/restore").body, R"({"restored":2})");
    EXPECT_EQ(m_server.call("GET", "/api/tree").json().get("items").array().size(), 1U);
}

TEST_F(InventoryApiTest, MoveChecksTheListField)
{
    std::string const a = createItem(R"({"name": "A"})");
    std::string const b = createItem(R"({"name": "B"})");
    Reply const notList = m_server.call("POST", "/api/items/move", R"({"ids": "abc", "parentId": ""})");
    EXPECT_EQ(notList.status, 400);
    EXPECT_EQ(notList.error(), "ids должно быть массивом");
    Reply const empty = m_server.call("POST", "/api/items/move", R"({"ids": [], "parentId": ""})");
    EXPECT_EQ(empty.error(), "Не выбраны объекты для перемещения");
    Reply const moved = m_server.call("POST", "/api/items/move", R"({"ids": [")" + a + R"("], "parentId": ")" + b + R"("})");
    EXPECT_EQ(moved.body, R"({"moved":1})");
    Reply const badJson = m_server.call("POST", "/api/items/move", "[1]");
    EXPECT_EQ(badJson.error(), "Некорректный JSON-запрос");
    // Without the token nothing changes.
    EXPECT_EQ(m_server.callWithoutToken("DELETE", "/api/items/" + a).status, 403);
}

TEST_F(InventoryApiTest, TagsRemindersSearchAndCost)
{
    std::string const coat = createItem(R"({"name": "Пальто", "purchasePriceMinor": 1500, "quantity": 2, "favorite": true})");
    Reply const tag = m_server.call("POST", "/api/tags", R"({"name": "Зима"})");
    EXPECT_EQ(tag.status, 201);
    std::string const tagId = stringVal(tag.json().get("id"));
    EXPECT_EQ(m_server.call("PUT", "/api/items/" + coat + "/tags", R"({"tagIds": "x"})").error(), "tagIds должно быть массивом");
    Reply const tagged = m_server.call("PUT", "/api/items/" + coat + "/tags", R"({"tagIds": [")" + tagId + R"("]})");
    EXPECT_THAT(names(tagged.json().get("tags")), ElementsAre("Зима"));
    EXPECT_THAT(names(m_server.call("GET", "/api/tags/" + tagId + "/items").json().get("items")), ElementsAre("Пальто"));
    EXPECT_EQ(m_server.call("GET", "/api/tags/missing/items").status, 404);
    EXPECT_EQ(int64Val(m_server.call("GET", "/api/tags").json().get("tags").array().at(0).get("objectCount")), 1);

    Reply const reminder = m_server.call("PUT", "/api/items/" + coat + "/reminder", R"({"text": "Почистить", "triggerAtMillis": 5})");
    EXPECT_EQ(reminder.status, 200) << reminder.body;
    std::string const reminderId = stringVal(reminder.json().get("id"));
    EXPECT_EQ(int64Val(m_server.call("GET", "/api/reminders").json().get("activeCount")), 1);
    EXPECT_EQ(m_server.call("POST", "/api/reminders/" + reminderId + "/complete").status, 200);
    EXPECT_EQ(int64Val(m_server.call("GET", "/api/reminders").json().get("activeCount")), 0);
    Reply const unknownAction = m_server.call("POST", "/api/reminders/" + reminderId + "/explode");
    EXPECT_EQ(unknownAction.status, 404);
    EXPECT_EQ(unknownAction.error(), "Метод API не найден");
    EXPECT_EQ(m_server.call("DELETE", "/api/reminders/" + reminderId).body, R"({"deleted":true})");
    EXPECT_EQ(m_server.call("DELETE", "/api/reminders/" + reminderId).status, 404);
    EXPECT_EQ(m_server.call("DELETE", "/api/items/" + coat + "/reminder").error(), "Напоминание не найдено");

    Reply const search = m_server.call("POST", "/api/search/advanced", R"({"query": "ЗИМА", "inTags": true})");
    EXPECT_THAT(names(search.json().get("items")), ElementsAre("Пальто"));
    EXPECT_THAT(names(m_server.call("GET", "/api/favorites").json().get("items")), ElementsAre("Пальто"));
    EXPECT_EQ(int64Val(m_server.call("GET", "/api/cost-summary").json().get("totalMinor")), 3000);

    EXPECT_EQ(m_server.call("DELETE", "/api/tags/" + tagId).body, R"({"ok":true})");
    EXPECT_EQ(m_server.call("DELETE", "/api/tags/" + tagId).error(), "Тег не найден");
}

TEST_F(InventoryApiTest, BodyLimitsAreExact)
{
    std::string const item = createItem(R"({"name": "Вещь"})");
    // 64 KiB on the reminder route: exactly the limit passes the reader, one byte more does not.
    std::string const prefix = R"({"text": "a", "triggerAtMillis": 5, "pad": ")";
    std::string atLimit = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
    ASSERT_EQ(atLimit.size(), 65536U);
    EXPECT_EQ(m_server.call("PUT", "/api/items/" + item + "/reminder", atLimit).status, 200);
    std::string const over = prefix + std::string(65536 - prefix.size() - 1, 'x') + "\"}";
    Reply const tooBig = m_server.call("PUT", "/api/items/" + item + "/reminder", over);
    EXPECT_EQ(tooBig.status, 400);
    EXPECT_EQ(tooBig.error(), "Некорректный JSON-запрос");
}

} // namespace
} // namespace trovefold::testing

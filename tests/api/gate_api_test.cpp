// gate_api_test.cpp: what a web page on another site and a flood of local connections can do to a real
// TrovefoldServer process: nothing.
#include <sys/resource.h>

#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/values.h"
#include "tests/api/running_server.h"

namespace trovefold::testing {
namespace {

TEST(GateApi, RequestsFromAnotherSiteAreRefused)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::string const own = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        char const* what;
        char const* method;
        char const* target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    std::vector<Case> const cases = {
        // An <img> on any page makes the browser fetch the export; the browser labels where it comes from.
        { "cross-site export", "GET", "/api/backup/export", { { "Sec-Fetch-Site", "cross-site" } }, 403 },
        { "same-site export", "GET", "/api/backup/export", { { "Sec-Fetch-Site", "same-site" } }, 403 },
        { "cross-site bootstrap", "GET", "/api/bootstrap", { { "Sec-Fetch-Site", "cross-site" } }, 403 },
        { "the page itself", "GET", "/api/backup/export", { { "Sec-Fetch-Site", "same-origin" } }, 200 },
        { "a typed address", "GET", "/api/status", { { "Sec-Fetch-Site", "none" } }, 200 },
        { "a tool without labels", "GET", "/api/backup/export", {}, 200 },
        { "foreign origin with the token", "POST", "/api/items",
            { { "X-Trovefold-Token", server.token() }, { "Origin", "http://evil.example" } }, 403 },
        { "opaque origin with the token", "POST", "/api/items",
            { { "X-Trovefold-Token", server.token() }, { "Origin", "null" } }, 403 },
        { "own origin with the token", "POST", "/api/items",
            { { "X-Trovefold-Token", server.token() }, { "Origin", own } }, 201 },
    };
    for (auto const& c : cases) {
        std::string_view const body = std::string_view(c.method) == "POST" ? R"({"name":"Коробка"})" : "";
        auto const response = httpRequest(server.port(), c.method, c.target, c.headers, body);
        ASSERT_TRUE(response.has_value()) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what << ": " << response->body.substr(0, 200);
        if (c.status == 403) {
            EXPECT_EQ(errorText(*response), "Запрос с другого сайта отклонён") << c.what;
        }
    }
    // The refused POSTs created nothing.
    EXPECT_EQ(int64Val(bodyJSON(server.call("GET", "/api/status")).get("counts").get("total")), 1);
}

/// Lowers this process's soft descriptor limit for its lifetime (a server started meanwhile inherits it).
class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        rlimit lowered = m_previous;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    SoftDescriptorLimit(SoftDescriptorLimit const&) = delete;
    SoftDescriptorLimit& operator=(SoftDescriptorLimit const&) = delete;
    ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_previous); }

private:
    rlimit m_previous {};
};

TEST(GateApi, AFloodOfIdleConnectionsGivesWayToNewRequestsAndTheStoreStaysWritable)
{
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048)
        GTEST_SKIP() << "needs a hard descriptor limit of at least 2048";

    // Started with the low soft limit many systems give programs; the flood below is larger than it.
    std::optional<RunningServer> server;
    {
        SoftDescriptorLimit const low(400);
        server.emplace();
    }
    ASSERT_TRUE(server->ready());

    // The page's connection, open before the flood.
    RawConnection page(server->port());
    ASSERT_TRUE(page.connected());
    std::string const host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    ASSERT_TRUE(page.send("GET /api/status HTTP/1.1\r\n" + host + "\r\n"));
    auto const status = page.readResponse();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->status, 200);

    // Idle connections, more than the server's soft limit at start.
    std::vector<RawConnection> flood;
    for (int i = 0; i < 450; ++i) {
        flood.emplace_back(server->port());
        ASSERT_TRUE(flood.back().connected()) << i;
    }
    // Beyond the cap, the connections that waited longest for a request make room instead of locking new clients
    // out, and the store still writes state.json: the cap leaves descriptors for it.
    RawConnection writer(server->port());
    ASSERT_TRUE(writer.connected());
    std::string const body = R"({"name":"Коробка"})";
    ASSERT_TRUE(writer.send("POST /api/items HTTP/1.1\r\n" + host + "X-Trovefold-Token: " + server->token()
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    auto const created = writer.readResponse(std::chrono::seconds(5));
    ASSERT_TRUE(created.has_value()) << "the connection beyond the cap was not served";
    EXPECT_EQ(created->status, 201) << created->body;
    // The connections that had waited longest for a request were the first to go. The first of the flood is one of
    // them whatever the machine's load: it counts as waiting from its admission, in the order of the kernel's
    // queue. The page's connection counts only from when its thread marks it waiting after the answer, which a
    // starved thread may do only after the flood, so its turn is not asserted.
    EXPECT_TRUE(flood.front().waitForClose(std::chrono::seconds(5)));

    flood.clear();
    // Once the flood is gone, new connections are served again.
    auto const after = httpRequest(server->port(), "GET", "/api/status");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, 200);
}

} // namespace
} // namespace trovefold::testing

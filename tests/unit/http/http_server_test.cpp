// http_server_test.cpp: the HTTP runtime over real loopback sockets, with short time limits.
#include "server/http/hang_up_watch.h"
#include "server/http/http_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/api/raw_http.h"
#include "tests/support/matchers.h"

namespace trovefold::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::IsOk;
using testing::RawConnection;

/// Echoes "<method> <path> <query> [<body>]"; a body is read with the limit given in the header "X-Limit"
/// (default 100); the path "/ignore-body" never reads it and "/slow" takes 300 ms.
void echo(HttpRequest const& request, HttpResponse& response)
{
    if (request.path == "/slow")
        std::this_thread::sleep_for(300ms);
    std::string text = request.method + " " + request.path + " " + request.query;
    if (request.path != "/ignore-body") {
        std::size_t limit = 100;
        if (auto const header = request.header("X-Limit"))
            limit = std::stoul(std::string(*header));
        auto body = request.readBody(limit);
        if (!body) {
            response.status = 400;
            response.body = body.error().text();
            return;
        }
        text += " [" + *body + "]";
    }
    response.status = 200;
    response.body = text;
}

class HttpServerTest : public ::testing::Test {
protected:
    void startServer(HttpHandler handler = echo, std::function<void(HttpServerOptions&)> const& adjust = {})
    {
        HttpServerOptions options;
        options.headerTimeout = 1s;
        options.idleTimeout = 2s;
        options.maxHeaderBytes = 8192;
        options.shutdownGrace = 1s;
        if (adjust)
            adjust(options);
        auto listening = HttpServer::listen(0, std::move(handler), options);
        ASSERT_THAT(listening, IsOk());
        m_server = std::move(*listening);
        m_server->start();
    }
    std::uint16_t port() const { return m_server->port(); }

    std::unique_ptr<HttpServer> m_server;
};

std::string get(std::string_view target, std::string_view extra = "")
{
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

TEST_F(HttpServerTest, KeepAliveServesPipelinedRequestsAndBodiesOnDemand)
{
    startServer();
    RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    // Two requests in one write, the second with a body; then an unread body that must be skipped.
    ASSERT_TRUE(connection.send(get("/a%20b?x=1") + "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
        + "POST /ignore-body HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'z') + get("/last")));
    for (char const* expected : { "GET /a b x=1 []", "POST /p  [hello]", "POST /ignore-body ", "GET /last  []" }) {
        auto const response = connection.readResponse();
        ASSERT_TRUE(response.has_value()) << expected;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, expected);
        EXPECT_EQ(response->header("Content-Length"), std::to_string(response->body.size()));
        EXPECT_EQ(response->header("Connection"), std::nullopt);
    }
}

TEST_F(HttpServerTest, BodyLimitIsExactAndARefusedBodyDoesNotBreakTheConnection)
{
    startServer();
    RawConnection connection(port());
    auto post = [](std::size_t size) {
        return "POST /p HTTP/1.1\r\nX-Limit: 10\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"
            + std::string(size, 'b');
    };
    ASSERT_TRUE(connection.send(post(10) + post(11) + get("/after")));
    auto const exact = connection.readResponse();
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->status, 200);
    auto const over = connection.readResponse();
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->status, 400);
    auto const after = connection.readResponse();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->body, "GET /after  []");
}

TEST_F(HttpServerTest, ExpectContinueGetsTheBodyOnlyWhenTheHandlerWantsIt)
{
    startServer();
    RawConnection connection(port());
    ASSERT_TRUE(connection.send("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    // The client waits for "100 Continue" before it sends the body.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(connection.send("abc"));
    auto const response = connection.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "POST /p  [abc]");

    // A refused body was never sent, so the connection cannot be reused and is closed after the answer.
    RawConnection refused(port());
    ASSERT_TRUE(refused.send("POST /p HTTP/1.1\r\nX-Limit: 1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    auto const answer = refused.readResponse();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(refused.waitForClose(2s));
}

TEST_F(HttpServerTest, MalformedRequestsAreRefusedAndClosed)
{
    startServer();
    struct Case {
        std::string request;
        int status;
    };
    Case const cases[] = {
        { "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 411 },
        { "GET /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400 },
        { "GET /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400 },
        { "GET /p HTTP/1.1\r\nNo colon here\r\n\r\n", 400 },
        { "GET /p HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n", 400 },
        { "GET /%zz HTTP/1.1\r\n\r\n", 400 },
        { "GET relative HTTP/1.1\r\n\r\n", 400 },
        { "GET /p HTTP/2.0\r\n\r\n", 505 },
        { "GET /p\r\n\r\n", 400 },
        { "BAD METHOD /p HTTP/1.1\r\n\r\n", 400 },
    };
    for (auto const& [request, status] : cases) {
        SCOPED_TRACE(request.substr(0, request.find('\r')));
        RawConnection connection(port());
        ASSERT_TRUE(connection.send(request));
        auto const response = connection.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, status);
        EXPECT_TRUE(connection.waitForClose(2s));
    }
}

TEST_F(HttpServerTest, HeadsBeyondTheByteOrLineCapAreRefusedWith431)
{
    startServer();
    auto lines = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "a:b\r\n";
        return out;
    };
    struct Case {
        std::string request;
        int status;
    };
    // Just under a cap passes; over it is refused even though the head never ends.
    Case const cases[] = {
        { "GET /ok HTTP/1.1\r\nX-Fill: " + std::string(8000, 'a') + "\r\n\r\n", 200 },
        { "GET /big HTTP/1.1\r\nX-Fill: " + std::string(20000, 'a'), 431 },
        { "GET /ok HTTP/1.1\r\n" + lines(100) + "\r\n", 200 },
        { "GET /many HTTP/1.1\r\n" + lines(101) + "\r\n", 431 },
        { "GET /many HTTP/1.1\r\n" + lines(101), 431 },
    };
    for (auto const& [request, status] : cases) {
        SCOPED_TRACE(request.substr(0, 60));
        RawConnection connection(port());
        ASSERT_TRUE(connection.send(request));
        auto const response = connection.readResponse(3s);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, status);
        if (status == 431) {
            EXPECT_TRUE(connection.waitForClose(2s));
        }
    }
}

TEST_F(HttpServerTest, AHeadTrickledInTinyPiecesIsServed)
{
    startServer(echo, [](HttpServerOptions& options) { options.headerTimeout = 10s; });
    RawConnection connection(port());
    std::string const request = "GET /trickled HTTP/1.1\r\nX-Fill: " + std::string(2000, 'a') + "\r\n\r\n";
    // Every piece ends at another place of the head, the blank line arriving split as well.
    for (std::size_t at = 0; at < request.size(); at += 7) {
        ASSERT_TRUE(connection.send(request.substr(at, 7)));
        if (at % 700 == 0)
            std::this_thread::sleep_for(5ms);
    }
    auto const response = connection.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "GET /trickled  []");
}

TEST_F(HttpServerTest, TricklingHeadersAreCutAtTheTotalDeadlineWhileOthersAreServed)
{
    startServer();
    RawConnection slow(port());
    ASSERT_TRUE(slow.send("GET /slowloris HTTP/1.1\r\n"));
    auto const started = Clock::now();
    bool closed = false;
    // One header byte every 100 ms would satisfy any per-read timeout forever.
    while (Clock::now() - started < 4s) {
        if (!slow.send("X")) {
            closed = true;
            break;
        }
        auto const other = testing::httpRequest(port(), "GET", "/other");
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->status, 200);
        if (slow.waitForClose(100ms)) {
            closed = true;
            break;
        }
    }
    auto const elapsed = Clock::now() - started;
    EXPECT_TRUE(closed);
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 3s);
}

TEST_F(HttpServerTest, ConnectionCloseHttp10AndIdleTimeoutEndTheConnection)
{
    startServer();
    for (std::string const& request :
        { get("/c", "Connection: close\r\n"), std::string("GET /old HTTP/1.0\r\n\r\n") }) {
        RawConnection connection(port());
        ASSERT_TRUE(connection.send(request));
        auto const response = connection.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->header("Connection"), "close");
        EXPECT_TRUE(connection.waitForClose(2s));
    }

    RawConnection idle(port());
    ASSERT_TRUE(idle.send(get("/first")));
    ASSERT_TRUE(idle.readResponse().has_value());
    auto const started = Clock::now();
    EXPECT_TRUE(idle.waitForClose(5s));
    EXPECT_GE(Clock::now() - started, 1500ms);
}

TEST_F(HttpServerTest, HeadAnswersCarryTheLengthButNoBody)
{
    startServer([](HttpRequest const&, HttpResponse& response) { response.body = "twelve bytes"; });
    RawConnection connection(port());
    ASSERT_TRUE(connection.send("HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    auto const raw = connection.readUntilClose(2s);
    EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(raw, ::testing::HasSubstr("\r\nContent-Length: 12\r\n"));
    EXPECT_THAT(raw, ::testing::EndsWith("\r\n\r\n"));
}

TEST_F(HttpServerTest, StopClosesIdleConnectionsAndLetsRunningRequestsFinish)
{
    startServer();
    RawConnection idle(port());
    ASSERT_TRUE(idle.send(get("/warm")));
    ASSERT_TRUE(idle.readResponse().has_value());
    RawConnection busy(port());
    ASSERT_TRUE(busy.send(get("/slow")));
    std::this_thread::sleep_for(100ms);

    auto const started = Clock::now();
    EXPECT_TRUE(m_server->stop());
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(idle.waitForClose(100ms));
    auto const finished = busy.readResponse();
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->body, "GET /slow  []");
    EXPECT_FALSE(RawConnection(port()).connected());
}

TEST_F(HttpServerTest, StopCutsARequestThatOutlivesTheGracePeriod)
{
    std::atomic<bool> bodyFailed = false;
    startServer([&](HttpRequest const& request, HttpResponse& response) {
        // Waits for a body that never comes: only closing the connection ends the read.
        bodyFailed = !request.readBody(1000).has_value();
        response.status = 400;
    });
    RawConnection stalled(port());
    ASSERT_TRUE(stalled.send("POST /upload HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly a part"));
    std::this_thread::sleep_for(100ms);
    auto const started = Clock::now();
    EXPECT_TRUE(m_server->stop());
    auto const elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 3s);
    EXPECT_TRUE(bodyFailed);
}

TEST_F(HttpServerTest, ManyIdleConnectionsDoNotBlockService)
{
    startServer();
    std::vector<RawConnection> idle;
    for (int i = 0; i < 200; ++i) {
        idle.emplace_back(port());
        ASSERT_TRUE(idle.back().connected());
    }
    auto const response = testing::httpRequest(port(), "GET", "/served");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "GET /served  []");
}

/// A handler that holds "/block" requests until released, and echoes the rest.
class Gate {
public:
    HttpHandler handler()
    {
        return [this](HttpRequest const& request, HttpResponse& response) {
            if (request.path == "/block") {
                std::unique_lock lock(m_mutex);
                ++m_waiting;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_open; });
            }
            echo(request, response);
        };
    }
    bool waitForWaiting(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 3s, [&] { return m_waiting >= count; });
    }
    void open()
    {
        std::lock_guard const lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

std::optional<testing::RawResponse> requestUntilServed(
    std::uint16_t port, std::string_view target, std::chrono::milliseconds within)
{
    auto const deadline = Clock::now() + within;
    std::optional<testing::RawResponse> served;
    while (Clock::now() < deadline) {
        served = testing::httpRequest(port, "GET", target);
        if (served && served->status == 200)
            break;
        std::this_thread::sleep_for(20ms);
    }
    return served;
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapOfBusyOnesAreRefusedAtOnce)
{
    Gate gate;
    startServer(gate.handler(), [](HttpServerOptions& options) { options.maxConnections = 2; });
    std::vector<RawConnection> held;
    for (int i = 0; i < 2; ++i) {
        held.emplace_back(port());
        ASSERT_TRUE(held.back().send(get("/block")));
    }
    ASSERT_TRUE(gate.waitForWaiting(2));
    RawConnection excess(port());
    auto const refused = excess.readResponse(2s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(excess.waitForClose(2s));

    // Places that free up are served again.
    gate.open();
    for (auto& connection : held)
        ASSERT_TRUE(connection.readResponse().has_value());
    held.clear();
    auto const served = requestUntilServed(port(), "/again", 3s);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->body, "GET /again  []");
}

TEST_F(HttpServerTest, WhenAllPlacesAreTakenTheLongestIdleConnectionMakesRoom)
{
    Gate gate;
    startServer(gate.handler(), [](HttpServerOptions& options) {
        options.maxConnections = 3;
        options.idleTimeout = 20s;
    });
    RawConnection busy(port());
    ASSERT_TRUE(busy.send(get("/block")));
    ASSERT_TRUE(gate.waitForWaiting(1));
    std::vector<RawConnection> kept;
    for (int i = 0; i < 2; ++i) {
        kept.emplace_back(port());
        ASSERT_TRUE(kept.back().send(get("/kept")));
        ASSERT_TRUE(kept.back().readResponse().has_value()); // served, and kept alive
        std::this_thread::sleep_for(20ms);
    }
    // A new client is served at once instead of waiting out the keep-alive time; the older idle one gave way.
    auto const served = testing::httpRequest(port(), "GET", "/new");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->status, 200);
    EXPECT_TRUE(kept[0].waitForClose(2s));
    ASSERT_TRUE(kept[1].send(get("/still")));
    auto const still = kept[1].readResponse();
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->body, "GET /still  []");
    // The request in progress is never the one to go.
    gate.open();
    auto const finished = busy.readResponse();
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->body, "GET /block  []");
}

TEST_F(HttpServerTest, AnAnswerTheClientStopsReadingIsDropped)
{
    // 32 MiB is more than the socket buffers of both ends hold, so the send must wait for the client.
    startServer(
        [](HttpRequest const& request, HttpResponse& response) {
            response.body = request.path == "/big" ? std::string(std::size_t { 32 } << 20, 'x') : "small";
        },
        [](HttpServerOptions& options) {
            options.maxConnections = 1;
            options.sendStallTimeout = 300ms;
        });
    RawConnection reader(port());
    ASSERT_TRUE(reader.send(get("/big")));
    // The one place is taken by the stalled answer until the send gives up; then another client is served.
    auto const served = requestUntilServed(port(), "/next", 5s);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->body, "small");
}

TEST_F(HttpServerTest, ABodyThatStopsArrivingIsDropped)
{
    // Without a byte for the stall time, the handler's read fails: it cannot hold its locks for ever.
    startServer(echo, [](HttpServerOptions& options) { options.bodyStallTimeout = 300ms; });
    RawConnection stalled(port());
    ASSERT_TRUE(stalled.send("POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    auto const answered = stalled.readResponse(3s);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, 400);
    EXPECT_TRUE(stalled.waitForClose(2s));
}

TEST_F(HttpServerTest, APartlyReceivedNextRequestGetsTheHeaderDeadlineNotTheIdleOne)
{
    startServer(echo, [](HttpServerOptions& options) { options.idleTimeout = 20s; });
    RawConnection connection(port());
    ASSERT_TRUE(connection.send(get("/first") + "GET /second HTTP/1.1\r\nX-Part"));
    ASSERT_TRUE(connection.readResponse().has_value());
    EXPECT_TRUE(connection.waitForClose(4s)) << "the unfinished head was given the 20 s keep-alive wait";
}

TEST_F(HttpServerTest, AWaitingHandlerLearnsWhenItsClientHangsUp)
{
    // The handler waits (at most 5 s on "/wait") for its watch to report the client gone, and counts the reports.
    std::atomic<int> hangUps = 0;
    startServer([&](HttpRequest const& request, HttpResponse& response) {
        std::mutex mutex;
        std::condition_variable reported;
        bool gone = false;
        {
            HangUpWatch const watch(request, [&] {
                std::lock_guard const lock(mutex);
                gone = true;
                reported.notify_all();
            });
            std::unique_lock lock(mutex);
            reported.wait_for(lock, request.path == "/wait" ? 5s : 300ms, [&] { return gone; });
        }
        hangUps += gone ? 1 : 0;
        response.body = gone ? "gone" : "present";
    });

    // A client that stays, even one that sends its next request meanwhile, is not reported.
    RawConnection staying(port());
    ASSERT_TRUE(staying.send(get("/short") + get("/short")));
    for (int i = 0; i < 2; ++i) {
        auto const response = staying.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->body, "present");
    }

    {
        RawConnection leaving(port());
        ASSERT_TRUE(leaving.send(get("/wait")));
        std::this_thread::sleep_for(100ms);
    }
    for (auto const deadline = Clock::now() + 3s; hangUps == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hangUps, 1) << "the closed connection was not reported to the waiting handler";
}

TEST_F(HttpServerTest, ATakenPortIsReported)
{
    startServer();
    auto const second = HttpServer::listen(port(), echo);
    ASSERT_FALSE(second.has_value());
    EXPECT_THAT(second.error().text(), ::testing::HasSubstr("127.0.0.1:" + std::to_string(port())));
}

} // namespace
} // namespace trovefold::server

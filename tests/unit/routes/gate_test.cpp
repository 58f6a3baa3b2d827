// gate_test.cpp: the gate over a real application: which requests still get through while a workspace switch
// waits behind a running synchronisation.
#include "server/routes/gate.h"

#include <chrono>
#include <future>
#include <shared_mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/app/application.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using namespace std::chrono_literals;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

class GateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto app = Application::open("test", m_folder.path());
        ASSERT_THAT(app, IsOk());
        m_app = std::move(*app);
        m_gate = std::make_unique<Gate>(*m_app);
        m_gate->setServedPort(8765);
    }

    /// Serves one request on its own thread, as a connection would.
    std::future<HttpResponse> serveAsync(std::string method, std::string path)
    {
        return std::async(std::launch::async, [this, method = std::move(method), path = std::move(path)] {
            HttpRequest request;
            request.method = method;
            request.path = request.rawPath = request.target = path;
            request.headers = { { "Host", "127.0.0.1:8765" }, { "X-Trovefold-Token", m_app->token() } };
            HttpResponse response;
            m_gate->serve(request, response);
            return response;
        });
    }

    TempDir m_folder;
    std::unique_ptr<Application> m_app;
    std::unique_ptr<Gate> m_gate;
};

TEST_F(GateTest, StatusAndStopGetThroughWhileASwitchWaitsBehindASynchronisation)
{
    auto other = m_app->workspaces()->create("Дача");
    ASSERT_THAT(other, IsOk());

    // A running synchronisation holds the application lock shared for its whole run.
    std::shared_lock synchronisation(m_app->requestMutex());
    auto switched = std::async(std::launch::async, [&] { return m_app->switchWorkspace(other->id); });
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (m_app->requestMutex().try_lock_shared()) { // succeeds until the switch queues
        m_app->requestMutex().unlock_shared();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the switch never started waiting";
        std::this_thread::sleep_for(1ms);
    }

    auto status = serveAsync("GET", "/api/status");
    auto stop = serveAsync("POST", "/api/sync/cancel");
    auto listing = serveAsync("GET", "/api/items");
    ASSERT_EQ(status.wait_for(5s), std::future_status::ready) << "the status poll waited behind the switch";
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready) << "the stop waited behind the switch";
    EXPECT_EQ(status.get().status, 200);
    EXPECT_EQ(stop.get().status, 200);
    // Everything else still waits, so that the switch never runs under a request of the old workspace.
    EXPECT_EQ(listing.wait_for(200ms), std::future_status::timeout);

    synchronisation.unlock();
    EXPECT_THAT(switched.get(), IsOk());
    EXPECT_EQ(listing.get().status, 200);
}

} // namespace
} // namespace trovefold::server

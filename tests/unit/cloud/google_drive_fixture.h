// google_drive_fixture.h: the Google Drive transport's tests against the local fake: a recorder of the waits
// between attempts, a recording log and the fixture that signs in to the fake.
#pragma once

#include "server/cloud/google_drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "tests/support/google_fake.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::cloud {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::GoogleFake;
using trovefold::testing::IsOk;

constexpr std::string_view FolderMime = "application/vnd.google-apps.folder";

// Records the waits between attempts instead of sleeping through them. Each wait moves the transport's clock on,
// so a backoff gate opens as it would after a real sleep.
struct WaitRecorder {
    std::mutex mutex;
    std::vector<std::int64_t> waits;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    void operator()(std::chrono::milliseconds delay)
    {
        std::lock_guard const lock(mutex);
        waits.push_back(delay.count());
        clock += delay;
    }
    std::chrono::steady_clock::time_point now()
    {
        std::lock_guard const lock(mutex);
        return clock;
    }
};

// Whether `done()` holds within `limit`, asked every 10 ms: for a test that must act once something has happened
// in another thread or process, rather than after a guessed sleep.
template <typename Condition> bool eventually(Condition const& done, std::chrono::seconds limit = 30s)
{
    for (auto const deadline = std::chrono::steady_clock::now() + limit;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// The random part of every rate-limit wait in these tests, so the waits can be compared exactly.
constexpr std::chrono::milliseconds Jitter { 250 };

struct RecordedEvent {
    std::string name;
    json::Object fields;
    std::chrono::steady_clock::time_point at;
};

class RecordingLog final : public EventLog {
public:
    void log(std::string_view event, json::Object fields) override
    {
        std::lock_guard const lock(m_mutex);
        m_events.push_back({ std::string(event), std::move(fields), std::chrono::steady_clock::now() });
    }
    std::vector<RecordedEvent> events()
    {
        std::lock_guard const lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<RecordedEvent> m_events;
};

// Requests of the fake whose path is `path` and (when given) whose method is `method`.
std::vector<json::Value> requestsTo(json::Value const& requests, std::string_view path, std::string_view method = {})
{
    std::vector<json::Value> out;
    for (auto const& request : requests.array()) {
        if (request.get("path").text() == path && (method.empty() || request.get("method").text() == method))
            out.push_back(request);
    }
    return out;
}

std::string hashOf(std::string_view content) { return sha256Hex(content); }

class GoogleDriveTest : public trovefold::testing::SignedInGoogleFixture {
protected:
    std::shared_ptr<GoogleDrive> drive(GoogleDriveOptions options = {})
    {
        if (!options.wait)
            options.wait = std::ref(m_waits);
        if (!options.now)
            options.now = [this] { return m_waits.now(); };
        if (!options.jitter)
            options.jitter = [] { return Jitter; };
        return newGoogleDrive(m_refreshToken, m_log, m_fake->settings(), std::move(options));
    }

    std::size_t tokenRequests() const { return requestsTo(m_fake->requests(), "/token").size(); }

    // The id of the single marked folder `name` the fake holds.
    std::string folderId(std::string_view name) const
    {
        auto const found = trovefold::testing::filesNamed(m_fake->files(), name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? std::string() : std::string(found.front().get("id").text());
    }

    WaitRecorder m_waits;
    std::shared_ptr<RecordingLog> m_log = std::make_shared<RecordingLog>();
};

} // namespace
} // namespace trovefold::cloud

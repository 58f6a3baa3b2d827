// google_drive_limits_test.cpp: the Google Drive transport where Drive sets limits: rate limits waited out
// behind one gate, a refused page token, and files over 5 MB sent in resumable chunks.
#include "server/cloud/google_drive.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "tests/unit/cloud/google_drive_fixture.h"

namespace trovefold::cloud {
namespace {

// A suite of its own: the fixture class of each file is its own, and one suite must have one fixture.
class GoogleDriveLimitsTest : public GoogleDriveTest { };

TEST(GoogleDriveRulesTest, RateLimitsAndRetryAfterAreRead)
{
    struct Limit {
        int status;
        std::string body;
        bool rateLimit;
    };
    auto const errors = [](std::string_view reason) {
        return R"({"error": {"code": 403, "errors": [{"domain": "usageLimits", "reason": ")" + std::string(reason)
            + R"("}]}})";
    };
    for (auto const& [status, body, rateLimit] : {
             Limit { 429, "", true },
             Limit { 403, errors("userRateLimitExceeded"), true },
             Limit { 403, errors("rateLimitExceeded"), true },
             Limit { 403, errors("storageQuotaExceeded"), false },
             Limit { 403, errors("insufficientPermissions"), false },
             Limit { 403, R"({"error": {"message": "Rate Limit Exceeded"}})", false },
             Limit { 403, "not json", false },
             Limit { 400, errors("userRateLimitExceeded"), false },
         }) {
        EXPECT_EQ(isDriveRateLimit(status, body), rateLimit) << status << " " << body;
    }

    auto const now = std::chrono::system_clock::from_time_t(784111777); // Sun, 06 Nov 1994 08:49:37 GMT
    struct After {
        std::string_view value;
        std::optional<std::int64_t> ms;
    };
    for (auto const& [value, ms] : {
             After { "7", 7000 },
             After { " 0 ", 0 },
             After { "Sun, 06 Nov 1994 08:49:47 GMT", 10'000 },
             After { "Sun, 06 Nov 1994 08:49:30 GMT", 0 }, // already past
             After { "", std::nullopt },
             After { "-3", std::nullopt },
             After { "1.5", std::nullopt },
             After { "Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt },
         }) {
        auto const delay = retryAfterDelay(value, now);
        EXPECT_EQ(delay ? std::optional<std::int64_t>(delay->count()) : std::nullopt, ms) << value;
    }
}

TEST_F(GoogleDriveLimitsTest, RateLimitsAreWaitedOutWhateverTheMethod)
{
    struct Case {
        std::string_view what;
        std::string faults;
        bool post; ///< the refused call creates a folder; otherwise it lists
        bool succeeds;
        std::vector<std::int64_t> waits;
    };
    Case const cases[] = {
        { "403 userRateLimitExceeded twice",
            R"([{"method": "GET", "path": "/drive/v3/files?", "times": 2, "action": "rateLimit"}])", false, true,
            { 1250, 2250 } },
        { "403 rateLimitExceeded", R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1, "action": "rateLimit",
            "reason": "rateLimitExceeded"}])",
            false, true, { 1250 } },
        { "429 with Retry-After", R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1, "status": 429,
            "headers": {"Retry-After": "7"}, "body": ""}])",
            false, true, { 7250 } },
        { "429 on a POST", R"([{"method": "POST", "path": "/drive/v3/files?", "times": 1, "status": 429, "body": ""}])",
            true, true, { 1250 } },
        // 1 + 2 + 4 + 8 + 16 s (and the jitter) are waited; the next 32 s would pass the minute.
        { "a minute of refusals", R"([{"method": "GET", "path": "/drive/v3/files?", "times": 20,
            "action": "rateLimit"}])",
            false, false, { 1250, 2250, 4250, 8250, 16250 } },
        { "Retry-After beyond the minute", R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1,
            "status": 429, "headers": {"Retry-After": "120"}, "body": ""}])",
            false, false, {} },
        { "another 403 is final", R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1, "status": 403,
            "body": "{\"error\": {\"code\": 403, \"errors\": [{\"reason\": \"storageQuotaExceeded\"}]}}"}])",
            false, false, {} },
    };
    for (auto const& c : cases) {
        auto const transport = drive();
        ASSERT_THAT(transport->token(), IsOk());
        m_fake->setFaults(c.faults);
        m_waits.waits.clear();
        auto const path = "/drive/v3/files";
        auto const method = c.post ? "POST" : "GET";
        auto const before = requestsTo(m_fake->requests(), path, method).size();
        auto const succeeded = c.post ? transport->createDriveEntry("root", "x", FolderMime, "devices", {}).has_value()
                                      : transport->listFiles("trashed = false").has_value();
        EXPECT_EQ(succeeded, c.succeeds) << c.what;
        EXPECT_EQ(m_waits.waits, c.waits) << c.what;
        auto const sent = requestsTo(m_fake->requests(), path, method).size() - before;
        EXPECT_EQ(sent, c.waits.size() + 1) << c.what;
    }
    m_fake->setFaults(R"([{"method": "GET", "path": "/drive/v3/files?", "times": 20, "action": "rateLimit"}])");
    EXPECT_THAT(
        drive()->listFiles("trashed = false"), FailsWithText("Google Drive HTTP 403: User Rate Limit Exceeded"));
}

// A clock that stands still until the test moves it on, and waits that end only once it has moved far enough. While
// it stands, a closed gate stays closed however slowly the machine runs, so what the workers do meanwhile can be
// counted without racing real time.
class HeldClock {
public:
    void wait(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(m_mutex);
        m_waits.push_back(delay.count());
        auto const until = m_clock + delay;
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_clock >= until; });
        --m_waiting;
    }
    std::chrono::steady_clock::time_point now()
    {
        std::lock_guard const lock(m_mutex);
        return m_clock;
    }
    void moveOn(std::chrono::milliseconds by)
    {
        std::lock_guard const lock(m_mutex);
        m_clock += by;
        m_changed.notify_all();
    }
    /// A worker has nothing left to do.
    void finished()
    {
        std::lock_guard const lock(m_mutex);
        ++m_finished;
        m_changed.notify_all();
    }
    /// Whether all `workers` came to rest, each waiting or finished, within `limit` (a stuck worker fails the test
    /// rather than hanging it). At rest nothing moves until the clock does.
    bool restWithin(int workers, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_waiting + m_finished == workers; });
    }
    int waiting()
    {
        std::lock_guard const lock(m_mutex);
        return m_waiting;
    }
    std::vector<std::int64_t> waits()
    {
        std::lock_guard const lock(m_mutex);
        return m_waits;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_clock = std::chrono::steady_clock::now();
    std::vector<std::int64_t> m_waits;
    int m_waiting = 0;
    int m_finished = 0;
};

TEST_F(GoogleDriveLimitsTest, ARateLimitHoldsBackEveryWorkerUntilTheGateOpens)
{
    constexpr int Workers = 8;
    constexpr std::size_t Photos = 24;
    HeldClock clock;
    GoogleDriveOptions options;
    options.wait = [&clock](std::chrono::milliseconds delay) { clock.wait(delay); };
    options.now = [&clock] { return clock.now(); };
    options.jitter = [] { return Jitter; };
    auto const transport = newGoogleDrive(m_refreshToken, m_log, m_fake->settings(), std::move(options));
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    m_fake->setFaults(R"([{"method": "POST", "path": "uploadType=multipart", "times": 1, "action": "rateLimit"}])");
    std::atomic<std::size_t> next { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> workers;
    for (int worker = 0; worker < Workers; ++worker) {
        workers.emplace_back([&] {
            for (auto i = next++; i < Photos; i = next++) {
                auto const photo = "photo " + std::to_string(i);
                if (!transport->uploadImage(hashOf(photo), photo))
                    ++failures;
            }
            clock.finished();
        });
    }
    bool const rested = clock.restWithin(Workers, 60s);
    auto const events = m_log->events();
    auto const waiting = clock.waiting();
    auto const waits = clock.waits();
    // The gate's second (and its jitter) passes: every waiting worker goes on.
    clock.moveOn(2s);
    for (auto& worker : workers)
        worker.join();
    ASSERT_TRUE(rested) << "the workers neither waited nor finished";
    EXPECT_EQ(failures.load(), 0);
    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_EQ(hashes->size(), Photos);

    // The refused worker and every other one that came to the gate after it closed waited for the first step of the
    // backoff and the jitter. From the refusal on, only requests that had passed the gate before it closed may
    // have started: one for each of the seven other workers at most. Without the gate they would have gone on with
    // dozens, and never waited.
    auto const refusal = std::ranges::find_if(events, [](RecordedEvent const& event) {
        return event.name == "google_drive_response_failed" && int64Val(*event.fields.find("status")) == 403;
    });
    ASSERT_NE(refusal, events.end());
    auto const started = std::ranges::count_if(
        refusal, events.end(), [](RecordedEvent const& event) { return event.name == "google_drive_request_started"; });
    EXPECT_LE(started, Workers - 1);
    EXPECT_GE(waiting, 1);
    EXPECT_EQ(waits, std::vector<std::int64_t>(static_cast<std::size_t>(waiting), 1000 + Jitter.count()));
}

TEST_F(GoogleDriveLimitsTest, ARejectedPageTokenRestartsTheListingOnce)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    auto const images = folderId("images");
    std::string batch = "[";
    for (int i = 0; i < 2500; ++i) {
        batch += (i == 0 ? "" : ",") + std::string(R"({"name": ")") + hashOf(std::to_string(i))
            + R"(.bin", "parents": [")" + images
            + R"("], "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "file"}})";
    }
    static_cast<void>(m_fake->addFile(batch + "]"));
    auto const pageTokens = [&] {
        std::vector<std::string> tokens;
        for (auto const& request : requestsTo(m_fake->requests(), "/drive/v3/files", "GET")) {
            if (request.get("query").get("q").text().find("'" + images + "' in parents") != std::string::npos)
                tokens.emplace_back(request.get("query").get("pageToken").text());
        }
        return tokens;
    };

    // The token of the second page has expired: the listing starts over and is complete.
    m_fake->configure(R"({"rejectPageTokens": 1})");
    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_EQ(hashes->size(), 2500u);
    EXPECT_THAT(pageTokens(), ElementsAre("", Not(""), "", Not(""), Not("")));

    // A service that refuses the restarted listing's token too fails the listing instead of looping.
    m_fake->configure(R"({"rejectPageTokens": 2})");
    EXPECT_THAT(transport->listImageHashes(), FailsWithText("Google Drive HTTP 400: Invalid Value"));
}

// ASCII content of `size` bytes that differs with `seed`, so a replaced file shows which upload it holds.
std::string content(std::size_t size, char seed)
{
    std::string out(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 4099 + static_cast<std::size_t>(seed)) % 26);
    return out;
}

TEST_F(GoogleDriveLimitsTest, ContentOverFiveMegabytesGoesUpResumablyInChunks)
{
    constexpr std::size_t MiB = 1024 * 1024;
    GoogleDriveOptions options;
    options.uploadChunkBytes = MiB;
    auto const transport = drive(std::move(options));
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    struct Case {
        std::size_t size;
        bool resumable;
    };
    for (auto const [size, resumable] : { Case { 5 * MiB, false }, Case { 5 * MiB + 1, true }, Case { 6 * MiB, true },
             Case { 7 * MiB + 3 * 262144 + 7, true } }) {
        auto const device = "big-" + std::to_string(size);
        auto const before = m_fake->requests().array().size();
        ASSERT_THAT(transport->uploadSnapshot(device, content(size, 'a')), IsOk()) << size;
        ASSERT_THAT(transport->uploadSnapshot(device, content(size, 'b')), IsOk()) << size; // replaced
        auto const snapshots = transport->listSnapshots();
        ASSERT_THAT(snapshots, IsOk());
        std::string url;
        for (auto const& snapshot : *snapshots)
            url = snapshot.name == device + ".json" ? snapshot.url : url;
        auto const downloaded = transport->download(url);
        ASSERT_THAT(downloaded, IsOk()) << size;
        EXPECT_TRUE(*downloaded == content(size, 'b')) << size << " bytes came back as " << downloaded->size();

        auto const all = m_fake->requests().array();
        std::vector<json::Value> sessions;
        std::vector<std::string> ranges;
        std::size_t multipart = 0;
        for (auto i = before; i < all.size(); ++i) {
            auto const& request = all[i];
            auto const uploadType = request.get("query").get("uploadType").text();
            if (!request.get("query").get("upload_id").text().empty())
                ranges.emplace_back(request.get("contentRange").text());
            else if (uploadType == "resumable")
                sessions.push_back(request);
            else if (uploadType == "multipart" || uploadType == "media")
                ++multipart;
        }
        if (!resumable) {
            EXPECT_EQ(multipart, 2u) << size;
            EXPECT_TRUE(sessions.empty() && ranges.empty()) << size;
            continue;
        }
        EXPECT_EQ(multipart, 0u) << size;
        ASSERT_EQ(sessions.size(), 2u) << size;
        EXPECT_EQ(sessions[0].get("method").text(), "POST");  // a new file
        EXPECT_EQ(sessions[1].get("method").text(), "PATCH"); // new content for it
        for (auto const& session : sessions)
            EXPECT_EQ(session.get("uploadContentLength").text(), std::to_string(size));
        // Both uploads in chunks of 1 MiB, each starting where the last ended, the final one shorter.
        std::vector<std::string> expected;
        for (int upload = 0; upload < 2; ++upload) {
            for (std::size_t first = 0; first < size; first += MiB) {
                auto const last = std::min(first + MiB, size) - 1;
                expected.push_back(
                    "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
            }
        }
        EXPECT_EQ(ranges, expected) << size;
    }
    // The session address is as good as a credential for the upload: the log keeps it out.
    for (auto const& event : m_log->events())
        EXPECT_THAT(json::toCompact(json::Value(event.fields)), Not(HasSubstr("upload_id"))) << event.name;
}

TEST_F(GoogleDriveLimitsTest, ABrokenChunkIsResumedFromWhereDriveGotTo)
{
    constexpr std::size_t Size = 3 * 1024 * 1024 + 5 * 1024 * 1024 / 2; // 5.5 MiB: three chunks of 2 MiB
    GoogleDriveOptions options;
    options.uploadChunkBytes = 2 * 1024 * 1024;
    auto const transport = drive(std::move(options));
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    struct Case {
        std::string_view what;
        std::string faults;
        bool succeeds;
        std::string resumedRange; ///< the Content-Range of the chunk after the status request, if any
        std::size_t sessions;
    };
    Case const cases[] = {
        { "cut off after 256 KiB", R"([{"method": "PUT", "path": "upload_id", "action": "partial", "keep": 262144}])",
            true, "bytes 262144-2359295/" + std::to_string(Size), 1 },
        { "cut off before anything was stored", R"([{"method": "PUT", "path": "upload_id", "action": "garbage"}])",
            true, "bytes 0-2097151/" + std::to_string(Size), 1 },
        { "a server error", R"([{"method": "PUT", "path": "upload_id", "status": 503, "body": ""}])", true,
            "bytes 0-2097151/" + std::to_string(Size), 1 },
        { "refused once, as a chunk curl resent after Drive kept part of it",
            R"([{"method": "PUT", "range": "bytes 0-", "status": 400, "body": ""}])", true,
            "bytes 0-2097151/" + std::to_string(Size), 1 },
        { "a session Drive no longer knows", R"([{"method": "PUT", "path": "upload_id", "status": 404, "body": ""}])",
            true, "", 2 },
        // A chunk refused again and again, with no byte stored in between, ends the upload after three tries.
        { "a refused chunk", R"([{"method": "PUT", "range": "bytes 0-", "times": 5, "status": 400, "body": ""}])",
            false, "bytes 0-2097151/" + std::to_string(Size), 1 },
    };
    int n = 0;
    for (auto const& c : cases) {
        auto const device = "broken-" + std::to_string(n++);
        m_fake->setFaults(c.faults);
        auto const before = m_fake->requests().array().size();
        auto const uploaded = transport->uploadSnapshot(device, content(Size, 'c'));
        EXPECT_EQ(uploaded.has_value(), c.succeeds) << c.what << ": " << (uploaded ? "" : uploaded.error().text());
        auto const all = m_fake->requests().array();
        std::vector<std::string> ranges;
        std::size_t sessions = 0;
        for (auto i = before; i < all.size(); ++i) {
            if (!all[i].get("query").get("upload_id").text().empty())
                ranges.emplace_back(all[i].get("contentRange").text());
            else if (all[i].get("query").get("uploadType").text() == "resumable")
                ++sessions;
        }
        EXPECT_EQ(sessions, c.sessions) << c.what;
        auto const query = std::ranges::find(ranges, "bytes */" + std::to_string(Size));
        if (c.resumedRange.empty()) {
            EXPECT_EQ(query, ranges.end()) << c.what << ": no status request was needed";
        } else {
            ASSERT_NE(query, ranges.end()) << c.what;
            ASSERT_NE(query + 1, ranges.end()) << c.what;
            EXPECT_EQ(*(query + 1), c.resumedRange) << c.what;
        }
        if (!c.succeeds) {
            EXPECT_THAT(uploaded, FailsWithText("Google Drive HTTP 400: Bad Request"));
            continue;
        }
        auto const stored = trovefold::testing::filesNamed(m_fake->files(), device + ".json");
        ASSERT_EQ(stored.size(), 1u) << c.what;
        EXPECT_TRUE(stored[0].get("content").text() == content(Size, 'c')) << c.what;
    }
}

} // namespace
} // namespace trovefold::cloud

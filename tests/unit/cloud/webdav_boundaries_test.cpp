// webdav_boundaries_test.cpp: what the WebDAV client refuses to do for a server that answers oddly: send the
// account's credentials to another origin (listing hrefs, redirects), or read answers beyond what they may hold.
// Two small in-process listeners play the account's server and a foreign one.
#include "server/cloud/webdav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "server/http/http_server.h"
#include "tests/support/matchers.h"

namespace trovefold::cloud {
namespace {

using ::testing::HasSubstr;
using trovefold::testing::IsOk;

/// A listener on 127.0.0.1 that answers with `answer` and remembers every request it saw.
class Listener {
public:
    using Answer = std::function<void(server::HttpRequest const&, server::HttpResponse&)>;

    explicit Listener(Answer answer) : m_answer(std::move(answer))
    {
        auto listening
            = server::HttpServer::listen(0, [this](server::HttpRequest const& request, server::HttpResponse& response) {
                  {
                      std::lock_guard const lock(m_mutex);
                      m_seen.push_back(request.method + " " + request.target
                          + (request.header("Authorization") ? " with credentials" : ""));
                  }
                  m_answer(request, response);
              });
        EXPECT_THAT(listening, IsOk());
        if (listening) {
            m_server = std::move(*listening);
            m_server->start();
        }
    }

    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_server->port()); }
    [[nodiscard]] std::vector<std::string> seen() const
    {
        std::lock_guard const lock(m_mutex);
        return m_seen;
    }

private:
    Answer m_answer;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
    std::unique_ptr<server::HttpServer> m_server;
};

std::string listingOf(std::vector<std::string> const& hrefs)
{
    std::string xml = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)";
    for (auto const& href : hrefs)
        xml += "<d:response><d:href>" + href
            + "</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    return xml + "</d:multistatus>";
}

std::shared_ptr<WebDAV> transportFor(Listener const& home, WebDAVOptions options = {})
{
    auto transport = newWebDAV("webdav", home.origin() + "/dav/", "alice", "s3cret", nullptr, std::move(options));
    EXPECT_THAT(transport, IsOk());
    return transport ? *transport : nullptr;
}

// A listing may name its entries by full URLs. One that points at another scheme, host or port is read on the
// account's own server, and a redirect to another origin is refused: the foreign listener never hears from us.
TEST(WebDAVBoundariesTest, RequestsGoOnlyToTheAccountsServer)
{
    Listener foreign([](server::HttpRequest const&, server::HttpResponse& response) {
        response.status = 200;
        response.body = "stolen";
    });
    std::string const foreignOrigin = foreign.origin();
    Listener home([&foreignOrigin](server::HttpRequest const& request, server::HttpResponse& response) {
        std::string const devices = "/dav/trovefold/sync-v3/devices/";
        if (request.method == "PROPFIND" && request.path == devices) {
            response.status = 207;
            response.body
                = listingOf({ foreignOrigin + devices + "a.json", "https://127.0.0.1:1" + devices + "b.json" });
        } else if (request.method == "PROPFIND") {
            response.status = 404; // the capitalised tree of older installations
        } else if (request.path == devices + "a.json" || request.path == devices + "b.json") {
            response.body = "snapshot " + request.path.substr(devices.size());
        } else if (request.path == "/dav/same-origin") {
            response.status = 301;
            response.setHeader("Location", "/dav/moved");
        } else if (request.path == "/dav/moved") {
            response.body = "followed";
        } else {
            // Everything else is sent elsewhere: downloads and uploads alike.
            response.status = request.method == "PUT" ? 307 : 302;
            response.setHeader("Location", foreignOrigin + "/collect");
        }
    });
    auto const webdav = transportFor(home);
    ASSERT_NE(webdav, nullptr);

    auto const snapshots = webdav->listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    ASSERT_EQ(snapshots->size(), 2U);
    for (auto const& file : *snapshots) {
        SCOPED_TRACE(file.name);
        EXPECT_TRUE(file.url.starts_with(home.origin() + "/dav/")) << file.url;
        auto const content = webdav->download(file.url);
        ASSERT_THAT(content, IsOk());
        EXPECT_EQ(*content, "snapshot " + file.name);
    }

    auto const followed = webdav->download(home.origin() + "/dav/same-origin");
    ASSERT_THAT(followed, IsOk());
    EXPECT_EQ(*followed, "followed");

    auto const redirected = webdav->download(home.origin() + "/dav/elsewhere.json");
    ASSERT_FALSE(redirected.has_value());
    EXPECT_THAT(redirected.error().text(), HasSubstr("перенаправил запрос на другой адрес"));
    EXPECT_THAT(redirected.error().text(), HasSubstr(foreignOrigin));
    auto const upload = webdav->uploadSnapshot("desktop-a", "the whole inventory");
    ASSERT_FALSE(upload.has_value());
    EXPECT_THAT(upload.error().text(), HasSubstr("перенаправил запрос на другой адрес"));
    EXPECT_THAT(webdav->download(foreignOrigin + "/dav/x.json"), ::testing::Not(IsOk()))
        << "a URL outside the account is refused before anything is sent";

    EXPECT_THAT(foreign.seen(), ::testing::IsEmpty());
    for (auto const& request : home.seen())
        EXPECT_THAT(request, HasSubstr("with credentials"));
}

// Answers are read only as far as they may go: a snapshot up to its limit plus one byte, a listing up to its
// byte and entry limits (a clear error beyond), a photo up to the largest photo plus one byte.
TEST(WebDAVBoundariesTest, AnswersAreReadOnlyAsFarAsTheyMayGo)
{
    std::atomic<std::size_t> listingEntries { 10 };
    std::atomic<std::size_t> padding { 0 };
    Listener home([&](server::HttpRequest const& request, server::HttpResponse& response) {
        if (request.method == "PROPFIND") {
            std::vector<std::string> hrefs;
            for (std::size_t i = 0; i < listingEntries; ++i)
                hrefs.push_back("/dav/trovefold/sync-v3/images/" + std::string(64, 'a') + std::to_string(i));
            response.status = 207;
            response.body = listingOf(hrefs) + std::string(padding, ' ');
        } else if (request.path.ends_with(".json")) {
            response.body = std::string(MaxSnapshotBytes + 4096, 's');
        } else {
            response.body = std::string(2000, 'p');
        }
    });
    WebDAVOptions options;
    options.limits.listingBytes = 64 * 1024;
    options.limits.listingEntries = 100;
    options.limits.photoBytes = 1000;
    auto const webdav = transportFor(home, options);
    ASSERT_NE(webdav, nullptr);

    auto const snapshot = webdav->download(home.origin() + "/dav/trovefold/sync-v3/devices/big.json");
    ASSERT_THAT(snapshot, IsOk());
    EXPECT_EQ(snapshot->size(), MaxSnapshotBytes + 1) << "enough to tell that it is too large, and no more";

    auto const photo = webdav->downloadImage(std::string(64, 'c'));
    ASSERT_THAT(photo, IsOk());
    ASSERT_TRUE(photo->has_value());
    EXPECT_EQ((*photo)->size(), 1001U);

    EXPECT_THAT(webdav->listImageHashes(), IsOk());
    listingEntries = 101;
    auto const tooMany = webdav->listImageHashes();
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_THAT(tooMany.error().text(), HasSubstr("слишком большой список"));
    listingEntries = 1;
    padding = 64 * 1024;
    auto const tooLong = webdav->listImageHashes();
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_THAT(tooLong.error().text(), HasSubstr("слишком большой список"));
}

} // namespace
} // namespace trovefold::cloud

// webdav_device.h: a device of the engine tests that talks to a real WebDAV server, directly or through a relay.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "server/cloud/webdav.h"
#include "tests/support/webdav_servers.h"
#include "tests/unit/sync/sync_device.h"

namespace trovefold::sync {

class WebDAVDevice : public SyncDevice {
public:
    WebDAVDevice(std::filesystem::path const& root, std::string id, trovefold::testing::WebDAVServer const& server,
        std::string url)
        : SyncDevice(root, std::move(id), "webdav",
              [&server, url](std::shared_ptr<cloud::EventLog> log) -> Result<std::shared_ptr<cloud::CloudTransport>> {
                  // Retry waits are skipped: the proxy's faults are immediate, and the waits have their own tests.
                  cloud::WebDAVOptions options;
                  options.wait = [](std::chrono::milliseconds) { };
                  return TF_TRY(cloud::newWebDAV(
                      "webdav", url, server.user, server.password, std::move(log), std::move(options)));
              })
    {
    }
};

} // namespace trovefold::sync

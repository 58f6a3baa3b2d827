// sync_device.h: one device of the engine tests that talk to a cloud (a real WebDAV server, directly or through a
// relay, or the Google fake): its own store and engine, and the switch the application would turn off on a local
// reset.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/sync_engine.h"
#include "tests/support/matchers.h"

namespace trovefold::sync {

/// One device: its store, its engine, and the switch the application would turn off on reset.
class SyncDevice {
public:
    /// Builds the transport of one run, logging into the engine's log.
    using Connect = std::function<Result<std::shared_ptr<cloud::CloudTransport>>(std::shared_ptr<cloud::EventLog> log)>;

    SyncDevice(std::filesystem::path const& root, std::string id, std::string provider, Connect connect)
        : m_id(std::move(id))
    {
        auto store
            = data::Store::open(root / m_id, [this, root](std::vector<std::filesystem::path> const& paths) -> Result<> {
                  // Stands in for the desktop trash: keep what was handed over so the test can look at it.
                  for (auto const& path : paths) {
                      recycled.push_back(path.filename().string());
                      std::filesystem::rename(path, root / (m_id + "-trash-" + path.filename().string()));
                  }
                  return {};
              });
        EXPECT_THAT(store, trovefold::testing::IsOk());
        m_store = std::move(*store);
        SyncEnvironment environment;
        environment.client = [this, provider, connect]() -> Result<ProviderConnection> {
            if (!active)
                return fail(SyncDisabledMessage);
            return ProviderConnection { TF_TRY(connect(m_engine->log())), provider };
        };
        environment.activeProvider = [provider]() -> Result<std::string> { return provider; };
        environment.deactivate = [this]() -> Result<> {
            if (!deactivateFailure.empty())
                return fail(deactivateFailure);
            active = false;
            return {};
        };
        m_engine = std::make_unique<SyncEngine>(*m_store, m_id, std::move(environment));
    }

    bool active = true;
    std::string deactivateFailure;
    std::vector<std::string> recycled;

    data::Store& store() { return *m_store; }
    SyncEngine& engine() { return *m_engine; }
    Result<SyncSummary> sync() { return m_engine->synchronize(); }

    void putItem(std::string const& id, std::string const& name)
    {
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            json::Value item = json::Value::newObject();
            item.set("id", id);
            item.set("name", name);
            stamp(state, item);
            state.items[id] = data::normalizeItem(item);
            return {};
        }),
            trovefold::testing::IsOk());
    }

    void addPhoto(std::string const& photoId, std::string const& itemId, std::string const& bytes)
    {
        ASSERT_THAT(m_store->saveImage(photoId, bytes), trovefold::testing::IsOk());
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            json::Value photo = json::Value::newObject();
            photo.set("id", photoId);
            photo.set("itemId", itemId);
            photo.set("imageHash", sha256Hex(bytes));
            photo.set("sortOrder", json::Value::integer(0));
            stamp(state, photo);
            state.photos[photoId] = data::normalizePhoto(photo);
            return {};
        }),
            trovefold::testing::IsOk());
    }

    /// Marks the branch under `rootId` as kept on this device only.
    void keepOnThisDevice(std::string const& rootId)
    {
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            json::Value exclusion = json::Value::newObject();
            exclusion.set("rootId", rootId);
            exclusion.set("excluded", true);
            exclusion.set("ownerDeviceId", m_id);
            stamp(state, exclusion);
            state.exclusions[rootId] = data::normalizeExclusion(exclusion);
            return {};
        }),
            trovefold::testing::IsOk());
    }

    /// Live items as "id=name", and every live photo as "id=<content of its file>", for comparing devices.
    std::vector<std::string> contents() const
    {
        std::vector<std::string> out;
        auto const state = m_store->snapshot();
        for (auto const& [id, item] : state->items) {
            if (!boolVal(item.get("deleted")))
                out.push_back("item " + id + "=" + stringVal(item.get("name")));
        }
        for (auto const& [id, photo] : state->photos) {
            if (!boolVal(photo.get("deleted")))
                out.push_back("photo " + id + "=" + m_store->readImage(id).value_or("<missing file>"));
        }
        return out;
    }

private:
    void stamp(data::State& state, json::Value& record) const
    {
        record.set("revisionCounter", json::Value::integer(data::Store::nextRevisionLocked(state, 0)));
        record.set("revisionDeviceId", m_id);
        record.set("updatedAtMillis", json::Value::integer(nowMillis()));
    }

    std::string m_id;
    std::unique_ptr<data::Store> m_store;
    std::unique_ptr<SyncEngine> m_engine;
};

} // namespace trovefold::sync

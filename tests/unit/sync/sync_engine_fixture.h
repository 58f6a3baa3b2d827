// sync_engine_fixture.h: devices with their own store and engine on one in-memory cloud folder, for the engine tests.
#pragma once
#include "server/sync/sync_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cloud/webdav.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/snapshot.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"
#include "tests/unit/sync/memory_cloud.h"

namespace trovefold::sync {

using testing::CloudFolder;
using testing::MemoryCloud;
using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::readTextFile;
using trovefold::testing::TempDir;

/// One device: its own store and engine, connected to a shared cloud folder.
class Device {
public:
    Device(std::filesystem::path const& root, std::string id, std::shared_ptr<CloudFolder> folder)
        : m_id(std::move(id))
        , m_folder(std::move(folder))
    {
        auto store = data::Store::open(root / m_id, {});
        EXPECT_THAT(store, IsOk());
        m_store = std::move(*store);
        SyncEnvironment environment;
        environment.client = [this]() -> Result<ProviderConnection> {
            if (realCloud)
                return ProviderConnection { TF_TRY(realCloud(m_engine->log())), "webdav" };
            auto transport = std::make_shared<MemoryCloud>(m_folder);
            transport->beforeCall = beforeCall;
            lastTransport = transport;
            return ProviderConnection { transport, "webdav" };
        };
        environment.activeProvider = []() -> Result<std::string> { return std::string("webdav"); };
        m_engine = std::make_unique<SyncEngine>(*m_store, m_id, std::move(environment));
    }

    /// When set, runs talk to the transport it builds instead of the in-memory folder.
    std::function<Result<std::shared_ptr<cloud::CloudTransport>>(std::shared_ptr<cloud::EventLog>)> realCloud;
    /// Installed on every transport the engine gets from now on.
    std::function<Result<>(std::string_view)> beforeCall;
    std::shared_ptr<MemoryCloud> lastTransport;

    data::Store& store() { return *m_store; }
    SyncEngine& engine() { return *m_engine; }
    std::string const& id() const { return m_id; }

    Result<SyncSummary> sync() { return m_engine->synchronize(); }

    /// Creates or changes a record with a fresh stamp of this device; `fields` is merged into the stored version.
    void put(std::string_view kind, std::string const& key, std::string_view fields)
    {
        json::Value const patch = *json::parse(fields);
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
            auto stampOf = [&](json::Value record) {
                for (auto const& [name, value] : patch.object())
                    record.set(name, value);
                record.set("revisionCounter", json::Value::integer(stamp));
                record.set("revisionDeviceId", m_id);
                record.set("updatedAtMillis", json::Value::integer(nowMillis()));
                return record;
            };
            if (kind == "item") {
                json::Value base = state.items.contains(key) ? state.items[key] : json::Value::newObject();
                base.set("id", key);
                state.items[key] = data::normalizeItem(stampOf(base));
            } else if (kind == "photo") {
                json::Value base = state.photos.contains(key) ? state.photos[key] : json::Value::newObject();
                base.set("id", key);
                state.photos[key] = data::normalizePhoto(stampOf(base));
            } else if (kind == "exclusion") {
                json::Value base = json::Value::newObject();
                base.set("rootId", key);
                state.exclusions[key] = data::normalizeExclusion(stampOf(base));
            } else {
                auto& list = kind == "reminder" ? state.reminders : kind == "tag" ? state.tags : state.itemTags;
                auto const identity = [&](json::Value const& record) {
                    return kind == "itemTag" ? stringVal(record.get("itemId")) + "/" + stringVal(record.get("tagId"))
                                             : stringVal(record.get("id"));
                };
                json::Value base = json::Value::newObject();
                if (kind != "itemTag")
                    base.set("id", key);
                std::string const wanted = identity(stampOf(base));
                auto const found = std::ranges::find_if(list, [&](auto const& r) { return identity(r) == wanted; });
                if (found != list.end())
                    *found = data::normalizeRevisionRecord(stampOf(*found));
                else
                    list.push_back(data::normalizeRevisionRecord(stampOf(base)));
            }
            return {};
        }),
            IsOk());
    }

    /// A photo with its file, as the inventory would add it.
    void addPhoto(std::string const& photoId, std::string const& itemId, std::string const& bytes)
    {
        ASSERT_THAT(m_store->saveImage(photoId, bytes), IsOk());
        put("photo", photoId,
            R"({"itemId":")" + itemId + R"(","imageHash":")" + sha256Hex(bytes) + R"(","sortOrder":0})");
    }

    /// Canonical text of every record, lists in a sorted order, for comparing devices.
    std::string records() const
    {
        auto const state = m_store->snapshot();
        std::string out;
        auto addMap = [&out](std::string_view name, data::RecordMap const& map) {
            out.append(name).append(":\n");
            for (auto const& [key, record] : map)
                out.append(data::jsonKey(record)).append("\n");
        };
        auto addList = [&out](std::string_view name, std::vector<json::Value> const& list) {
            std::vector<std::string> texts;
            for (auto const& record : list)
                texts.push_back(data::jsonKey(record));
            std::ranges::sort(texts);
            out.append(name).append(":\n");
            for (auto const& text : texts)
                out.append(text).append("\n");
        };
        addMap("items", state->items);
        addMap("photos", state->photos);
        addMap("exclusions", state->exclusions);
        addList("reminders", state->reminders);
        addList("tags", state->tags);
        addList("itemTags", state->itemTags);
        return out;
    }

    std::string syncLog() const { return readTextFile(m_store->logsDir() / "sync.log"); }

private:
    std::string m_id;
    std::shared_ptr<CloudFolder> m_folder;
    std::unique_ptr<data::Store> m_store;
    std::unique_ptr<SyncEngine> m_engine;
};

class SyncEngineTest : public ::testing::Test {
protected:
    Device& device(std::string const& id)
    {
        m_devices.push_back(std::make_unique<Device>(m_dir.path(), id, m_folder));
        return *m_devices.back();
    }

    Snapshot cloudSnapshot(std::string const& deviceId)
    {
        std::lock_guard const lock(m_folder->mutex);
        auto parsed = mapToSnapshot(m_folder->snapshots.at(deviceId));
        EXPECT_THAT(parsed, IsOk());
        return parsed.has_value() ? *parsed : Snapshot {};
    }

    static json::Value statusOf(Device& d) { return d.store().snapshot()->meta.get("sync_status"); }

    TempDir m_dir;
    std::shared_ptr<CloudFolder> m_folder = std::make_shared<CloudFolder>();
    std::vector<std::unique_ptr<Device>> m_devices;
};

inline bool hasId(std::vector<json::Value> const& records, std::string_view key, std::string_view id)
{
    return std::ranges::any_of(records, [&](json::Value const& r) { return stringVal(r.get(key)) == id; });
}

} // namespace trovefold::sync

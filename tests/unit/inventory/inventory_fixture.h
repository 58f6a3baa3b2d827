// inventory_fixture.h: a real store in a temporary folder with an Inventory over it, and record helpers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::inventory::testing {

inline json::Value parseJson(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

class InventoryFixture : public ::testing::Test {
protected:
    static constexpr std::string_view Device = "desktop-test";

    void SetUp() override
    {
        auto store = data::Store::open(m_dir.path() / "workspace", {});
        ASSERT_TRUE(store.has_value()) << store.error().text();
        m_store = std::move(*store);
        m_inventory = std::make_unique<Inventory>(*m_store, std::string(Device));
    }

    Inventory& inventory() { return *m_inventory; }
    data::Store& store() { return *m_store; }
    std::shared_ptr<data::State const> state() { return m_store->snapshot(); }

    /// Creates an item through the inventory and returns its id (fails the test on error).
    std::string create(std::string_view name, std::string_view parent = "", std::string_view extra = "")
    {
        json::Value input = parseJson(extra.empty() ? "{}" : extra);
        input.set("name", json::Value(name));
        if (!parent.empty())
            input.set("parentId", json::Value(parent));
        auto created = m_inventory->create(input);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().text());
        return created ? stringVal(created->get("id")) : std::string();
    }

    json::Value item(std::string_view id)
    {
        auto const snapshot = state();
        auto const found = snapshot->items.find(id);
        return found == snapshot->items.end() ? json::Value() : found->second;
    }

    /// Changes records directly, as synchronisation or an import would.
    void seed(std::function<void(data::State&)> const& change)
    {
        ASSERT_TRUE(m_store
                ->update([&](data::State& s) -> Result<> {
                    change(s);
                    return {};
                })
                .has_value());
    }

    void setField(std::string_view id, std::string_view key, json::Value value)
    {
        seed([&](data::State& s) {
            auto& record = s.items.find(id)->second;
            record.set(key, std::move(value));
            record = data::normalizeItem(record);
        });
    }

    /// A photo record of `itemId`; with `withFile` its image file exists in the store.
    void addPhoto(std::string_view itemId, std::string_view photoId, std::int64_t sortOrder, bool withFile,
        std::int64_t updatedAt = 1000)
    {
        seed([&](data::State& s) {
            json::Value photo = json::Value::newObject();
            photo.set("id", json::Value(photoId));
            photo.set("itemId", json::Value(itemId));
            photo.set("sortOrder", json::Value::integer(sortOrder));
            photo.set("updatedAtMillis", json::Value::integer(updatedAt));
            s.photos[std::string(photoId)] = data::normalizePhoto(photo);
        });
        if (withFile) {
            ASSERT_TRUE(m_store->saveImage(photoId, "\x89PNG\r\n\x1a\n").has_value());
        }
    }

    static std::vector<std::string> ids(json::Array const& list)
    {
        std::vector<std::string> out;
        for (json::Value const& entry : list)
            out.push_back(stringVal(entry.get("id")));
        return out;
    }
    static std::vector<std::string> names(json::Array const& list)
    {
        std::vector<std::string> out;
        for (json::Value const& entry : list)
            out.push_back(stringVal(entry.get("name")));
        return out;
    }

    trovefold::testing::TempDir m_dir;
    std::unique_ptr<data::Store> m_store;
    std::unique_ptr<Inventory> m_inventory;
};

} // namespace trovefold::inventory::testing

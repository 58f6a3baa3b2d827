// store_fixture.h: a store in a temporary folder and small file helpers, for the store tests.
#pragma once
#include "server/data/store.h"

#include "server/core/files.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <thread>

namespace trovefold::data {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using trovefold::testing::FailingWrites;
using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::readTextFile;
using trovefold::testing::TempDir;
using trovefold::testing::temporariesOf;
using trovefold::testing::writeTextFile;

constexpr std::string_view EmptyStateText = "{\n"
                                            "  \"items\": {},\n"
                                            "  \"photos\": {},\n"
                                            "  \"exclusions\": {},\n"
                                            "  \"reminders\": [],\n"
                                            "  \"tags\": [],\n"
                                            "  \"itemTags\": [],\n"
                                            "  \"meta\": {}\n"
                                            "}";

inline json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_THAT(value, IsOk());
    return value ? *value : json::Value();
}

inline ino_t inodeOf(std::filesystem::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

inline unsigned modeOf(std::filesystem::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
protected:
    std::unique_ptr<Store> openStore(RecyclePaths recycle = {})
    {
        auto store = Store::open(m_dir.path() / "workspace", std::move(recycle));
        EXPECT_THAT(store, IsOk());
        return store ? std::move(*store) : nullptr;
    }

    [[nodiscard]] std::filesystem::path statePath() const { return m_dir.path() / "workspace" / "state.json"; }
    void writeState(std::string_view text) const { writeTextFile(statePath(), text); }

    /// Sets item `id` to a normalised record named `name`.
    static Result<> putItem(Store& store, std::string const& id, std::string const& name)
    {
        return store.update([&](State& state) -> Result<> {
            auto record = json::Value::newObject();
            record.set("id", json::Value(id));
            record.set("name", json::Value(name));
            state.items[id] = normalizeItem(record);
            return {};
        });
    }

    TempDir m_dir;
};

} // namespace trovefold::data

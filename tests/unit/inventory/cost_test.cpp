// cost_test.cpp: the cost summary: priced items, sections by top-level branch, saturation.
#include "server/inventory/inventory.h"

#include <limits>

#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using trovefold::testing::IsOk;

class CostTest : public InventoryFixture { };

TEST_F(CostTest, EmptyAndUnpricedInventories)
{
    // Even an empty inventory gives all the fields, with an empty list of sections instead of
    // none.
    EXPECT_EQ(json::toCompact(inventory().costSummary()),
        R"({"pricedItemCount":0,"sections":[],"totalItemCount":0,"totalMinor":0,"unpricedItemCount":0})");
    create("A");
    create("B");
    // Items without a price are counted but open no section.
    EXPECT_EQ(json::toCompact(inventory().costSummary()),
        R"({"pricedItemCount":0,"sections":[],"totalItemCount":2,"totalMinor":0,"unpricedItemCount":2})");
}

TEST_F(CostTest, SectionsByTopmostLiveAncestor)
{
    std::string const room = create("Кухня");
    std::string const box = create("Коробка", room);
    // The price is for one piece: 3 of 1000 add 3000.
    create("Ложки", box, R"({"purchasePriceMinor": 1000, "quantity": 3})");
    // A price of 0 is still a price, so this item counts as priced and adds nothing to the total.
    create("Бесплатно", box, R"({"purchasePriceMinor": 0})");
    std::string const garage = create("гараж", "", R"({"purchasePriceMinor": 500})");
    std::string const trashed = create("Корзина", "", R"({"purchasePriceMinor": 99999})");
    // Deleting the parent takes this item to the Trash too, which is why it can be restored on its
    // own below.
    std::string const orphan = create("Сирота", trashed, R"({"purchasePriceMinor": 7})");
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    ASSERT_THAT(inventory().restore(orphan), IsOk()); // live again, under a parent still in the Trash
    std::string const purged = create("Стёрто", room, R"({"purchasePriceMinor": 5})");
    // A purged record stays in the data but must count nowhere, neither in the items nor in the
    // sums.
    setField(purged, "purged", true);

    json::Value const summary = inventory().costSummary();
    // 3000 for the spoons, 0 for the free item, 500 for the garage and 7 for the orphan.
    EXPECT_EQ(int64Val(summary.get("totalMinor")), 3507);
    EXPECT_EQ(int64Val(summary.get("pricedItemCount")), 4);
    // The four priced items, the room and the box; the trashed and the purged item are left out.
    EXPECT_EQ(int64Val(summary.get("totalItemCount")), 6);
    EXPECT_EQ(int64Val(summary.get("unpricedItemCount")), 2);
    json::Array const sections = summary.get("sections").array();
    ASSERT_EQ(sections.size(), 3U);
    // The sections come with the largest total first: 3000, 500, 7.
    EXPECT_EQ(stringVal(sections[0].get("name")), "Кухня");
    EXPECT_EQ(stringVal(sections[0].get("rootId")), room);
    EXPECT_EQ(int64Val(sections[0].get("pricedCount")), 2);
    EXPECT_EQ(int64Val(sections[0].get("totalMinor")), 3000);
    EXPECT_EQ(stringVal(sections[1].get("rootId")), garage);
    // The parent is in the Trash, so the orphan is the topmost live item of its branch and becomes
    // a section of its own.
    EXPECT_EQ(stringVal(sections[2].get("rootId")), orphan);
}

TEST_F(CostTest, SumsSaturate)
{
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    // Half the maximum, rounded up, so that two of them add up to exactly one more than the
    // maximum.
    std::string const half = std::to_string(Max / 2 + 1);
    create("A", "", R"({"purchasePriceMinor": 1})");
    seed([&](data::State& s) {
        for (auto& [id, record] : s.items)
            record.set("purchasePriceMinor", json::Value::numberText(half));
    });
    create("B", "", R"({"purchasePriceMinor": 1})");
    // Both items now have this price, and the plain sum would overflow by one.
    seed([&](data::State& s) {
        for (auto& [id, record] : s.items)
            record.set("purchasePriceMinor", json::Value::numberText(half));
    });
    EXPECT_EQ(int64Val(inventory().costSummary().get("totalMinor")), Max);

    // A product beyond the range is the maximum too.
    seed([&](data::State& s) {
        for (auto& [id, record] : s.items) {
            // A third of the maximum fits, but four times that does not, so each product alone has
            // to stop at the maximum before the sum is made.
            record.set("purchasePriceMinor", json::Value::integer(Max / 3));
            record.set("quantity", json::Value::integer(4));
        }
    });
    json::Value const summary = inventory().costSummary();
    EXPECT_EQ(int64Val(summary.get("totalMinor")), Max);
    // The two items are both at the top level, so a section holds just one of them and this checks
    // the product without the sum.
    EXPECT_EQ(int64Val(summary.get("sections").array().front().get("totalMinor")), Max);
}

} // namespace
} // namespace trovefold::inventory::testing

// merge.h: the record-level merge rules: which of two versions of a record wins, and collapsing a list of
// versions to one record per identity.
//
// Last writer wins over per-record revision stamps. Every rule is a total order ending in a deterministic
// tie-break, so every device picks the same winner from the same versions whatever order it saw them in.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "server/core/json.h"
#include "server/data/store.h"

namespace trovefold::sync {

/// 1 when `a` wins, -1 when `b` wins, 0 when they are indistinguishable; rule(b, a) == -rule(a, b).
using WinnerRule = int (*)(json::Value const& a, json::Value const& b);

/// Reminders, tags and item-tag links: counter, device, time, a deletion over an edit, then canonical text.
[[nodiscard]] int compareRevisionRecord(json::Value const& a, json::Value const& b);
/// Items: a purge beats everything, then counter, device, time, a present image hash, then canonical text.
[[nodiscard]] int compareItems(json::Value const& a, json::Value const& b);
/// Photos: counter, device, time, then canonical text.
[[nodiscard]] int comparePhotos(json::Value const& a, json::Value const& b);
/// Exclusions: counter, device, time, "excluded" over released, then the larger owner device (equal owners tie).
[[nodiscard]] int compareExclusions(json::Value const& a, json::Value const& b);

/// One record per non-empty `stringVal(record[key])`. A later version replaces the kept one only when it wins
/// outright, so on a tie the earlier one in `records` stays: put the versions that should win ties first.
[[nodiscard]] data::RecordMap mergeById(std::span<json::Value const> records, std::string_view key, WinnerRule rule);

/// As mergeById, with the identity computed by `identity`; records with an empty identity are dropped.
[[nodiscard]] data::RecordMap mergeByKey(std::span<json::Value const> records,
    std::function<std::string(json::Value const&)> const& identity, WinnerRule rule);

/// The identity of an item-tag link: "itemId", NUL, "tagId"; empty when either part is empty.
[[nodiscard]] std::string itemTagKey(json::Value const& link);

} // namespace trovefold::sync

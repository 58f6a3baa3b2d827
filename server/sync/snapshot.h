// snapshot.h: the per-device sync document: building it, encoding it and reading one downloaded from the cloud.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::sync {

inline constexpr std::string_view SnapshotFormat = "trovefold-sync";
inline constexpr std::int64_t SnapshotFormatVersion = 3;

/// Message texts of a refused document (internal errors, English).
inline constexpr std::string_view UnsupportedSnapshotMessage = "unsupported snapshot";
inline constexpr std::string_view EmptyDeviceMessage = "empty device";
inline constexpr std::string_view ItemsNotArrayMessage = "snapshot items must be an array";
inline constexpr std::string_view NotObjectMessage = "snapshot must be a JSON object";

/// Prefix of the photo records made for documents of older writers that kept one picture per item.
inline constexpr std::string_view LegacyPhotoIdPrefix = "legacy-photo-";

/// One device's whole shareable inventory. Records are carried whole, unknown keys included.
struct Snapshot {
    std::string format;
    std::int64_t formatVersion = 0;
    std::string deviceId;
    std::int64_t generatedAtMillis = 0;
    std::vector<json::Value> items;
    std::vector<json::Value> photos;
    std::vector<json::Value> reminders;
    std::vector<json::Value> exclusions;
    std::vector<json::Value> tags;
    std::vector<json::Value> itemTags;
};

/// A snapshot of `deviceId` stamped with the current time. Items are normalised into new records; the other
/// lists are taken as they are.
[[nodiscard]] Snapshot makeSnapshot(std::string deviceId, std::vector<json::Value> const& items,
    std::vector<json::Value> photos, std::vector<json::Value> reminders, std::vector<json::Value> exclusions,
    std::vector<json::Value> tags, std::vector<json::Value> itemTags);

/// The document text: compact JSON with the canonical escapes, top-level keys in the fixed document order,
/// every list written as an array.
[[nodiscard]] std::string encodeSnapshot(Snapshot const& snapshot);

/// Parses and validates a downloaded document; every record comes back normalised. Fails (Plain) with the
/// parser's error, "unsupported snapshot", "empty device", "snapshot items must be an array",
/// "snapshot item N must be an object" or "snapshot item N has invalid customCodes: <cause>" (cause attached).
/// Nothing of a refused document is returned.
[[nodiscard]] Result<Snapshot> mapToSnapshot(std::string_view bytes);

} // namespace trovefold::sync

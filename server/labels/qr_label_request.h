// qr_label_request.h: the request rules of the QR routes, kept free of HTTP so they are testable on their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/data/records.h"

namespace trovefold::data {
struct State;
}

namespace trovefold::labels {

/// One document holds at most this many labels; 10,000 itself is allowed.
inline constexpr std::size_t MaxLabelsPerDocument = 10000;
inline constexpr std::string_view IdsNotListMessage = "ids должно быть массивом";
inline constexpr std::string_view TooManyLabelsMessage = "За один раз можно экспортировать не более 10000 этикеток";
using data::ItemNotFoundMessage;
/// Side in pixels of the QR image of one item.
inline constexpr int ItemQRImageSide = 512;

/// Hands out the store's current state; called at most once, after the cheap checks.
using SnapshotSource = std::function<std::shared_ptr<data::State const>()>;

struct QRLabelsDocument {
    std::string pdf;
    std::string fileName; ///< "Trovefold-QR-YYYY-MM-DD.pdf"
};

/// The PDF for a request body {"ids": [...], "layout": text, "paper": "a4" | "letter", "skip": cells}. "ids" must be
/// an array of at most MaxLabelsPerDocument entries (checked before any item is looked up); its elements are read
/// as text. "paper" (A4 when absent) and "skip" (0 when absent: the cells of the first page left empty) are checked
/// before the items. An empty `brandPNG` prints no brand mark. Fails (Plain) with IdsNotListMessage,
/// TooManyLabelsMessage, UnknownPaperMessage, SkipOutOfRangeMessage, or the errors of selectedQRItems and
/// generateQRLabelsPDF; all of them are the user's input errors.
[[nodiscard]] Result<QRLabelsDocument> qrLabelsDocument(json::Value const& body, SnapshotSource const& snapshot,
    std::string_view brandPNG, std::chrono::system_clock::time_point now);

/// "Trovefold-QR-" + the local date of `now` as YYYY-MM-DD + ".pdf".
[[nodiscard]] std::string qrLabelsFileName(std::chrono::system_clock::time_point now);

/// The 512 × 512 PNG of the item's link with the standard quiet zone. Fails with ItemNotFoundMessage (NotFound)
/// when the item is missing or purged (items in the Trash have codes too), or (Plain) when encoding fails.
[[nodiscard]] Result<std::string> itemQRImage(data::State const& state, std::string_view id);

} // namespace trovefold::labels

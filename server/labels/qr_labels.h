// qr_labels.h: the printable items of a workspace and the PDF sheets of their QR labels.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/labels/label_layout.h"

namespace trovefold::data {
struct State;
}

namespace trovefold::labels {

/// Every item that is neither deleted nor purged, as {"id", "name", "note"} (texts), sorted by lower-cased name
/// in byte order, then id in byte order.
[[nodiscard]] std::vector<json::Value> printableQRItems(data::State const& state);

/// The full records of the printable items among `ids` (each trimmed; empty, repeated, unknown, deleted and
/// purged ids skipped), sorted like printableQRItems. Fails with "Не выбраны объекты для печати" when none is left.
[[nodiscard]] Result<std::vector<json::Value>> selectedQRItems(
    std::span<std::string const> ids, data::State const& state);

/// The PDF of the labels of `items` (in the given order) on `layout` (trimmed, lower-cased: "mixed", "large",
/// "standard", "compact"), on the paper of `options` and from its first free cell. An empty `brandPNG` prints no
/// brand mark. Fails (Plain) with the user messages of label_layout.h, with the writer's error when `brandPNG` is
/// not a readable PNG, or with a QR code error.
[[nodiscard]] Result<std::string> generateQRLabelsPDF(std::span<json::Value const> items, std::string_view layout,
    std::string_view brandPNG, SheetOptions const& options = {});

} // namespace trovefold::labels

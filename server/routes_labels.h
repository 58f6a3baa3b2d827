// routes_labels.h: the QR routes of the JSON API: printable items, the label PDF and one item's code image.
#pragma once

#include "server/api.h"

namespace trovefold::server {

/// GET "/api/qr-labels/items": 200 {"items": [{"id", "name", "note"}, …]} in print order.
void getQRLabelItems(RouteContext& context);

/// POST "/api/qr-labels/pdf" (body {"ids": [...], "layout": text}, at most 2 MiB): 200 with the PDF as an
/// attachment "Trovefold-QR-YYYY-MM-DD.pdf"; every refusal is 400 with its message.
void postQRLabelsPDF(RouteContext& context);

/// GET "/api/items/" id "/qr" (PathMatch::IdSub, sub "qr"): 200 with a 512 × 512 PNG of the item link; 404
/// "Объект не найден" for a missing or purged item; 500 when the code cannot be built.
void getItemQR(RouteContext& context);

} // namespace trovefold::server

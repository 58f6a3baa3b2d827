// routes_photos.h: the photo routes of the JSON API (upload to an item, serve, delete).
#pragma once

#include "server/api.h"

namespace trovefold::server {

/// POST "/api/items/" id "/photos": {"photos": [base64 texts]} → 201 {"photos": new photo records}.
void postItemPhotos(RouteContext& context);
/// GET "/api/photo/" photo id: the stored bytes of a live photo, or 404 "Фотография не найдена".
void getPhoto(RouteContext& context);
/// DELETE "/api/photos/" photo id: {"ok": true}.
void deletePhoto(RouteContext& context);

} // namespace trovefold::server

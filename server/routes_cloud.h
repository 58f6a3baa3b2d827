// routes_cloud.h: the storage, local reset, cloud account and synchronisation routes of the settings table.
#pragma once

#include <string>
#include <string_view>

#include "server/api.h"
#include "server/core/result.h"

namespace trovefold::server {

/// The server address of a WebDAV preset: Koofr's and Jianguoyun's published endpoints, or for "infinicloud"
/// the user's Connection URL, normalised and required to be HTTPS. Fails (user message) for an unusable address
/// or an unknown preset.
[[nodiscard]] Result<std::string> presetWebDAVURL(std::string_view provider, std::string_view serverURL);

void storageRoute(RouteContext& context);
void clearCacheRoute(RouteContext& context);
void resetLocalDataRoute(RouteContext& context);
void saveMailruRoute(RouteContext& context);
void clearMailruRoute(RouteContext& context);
void testMailruRoute(RouteContext& context);
void deactivateCloudRoute(RouteContext& context);
void saveWebDAVRoute(RouteContext& context);
void testWebDAVRoute(RouteContext& context);
void clearWebDAVRoute(RouteContext& context);
/// POST saves a preset account after testing it; DELETE removes it.
void presetWebDAVSettingsRoute(RouteContext& context);
void testPresetWebDAVRoute(RouteContext& context);
void syncRoute(RouteContext& context);
void cancelSyncRoute(RouteContext& context);

} // namespace trovefold::server

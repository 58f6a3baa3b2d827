// trash_linux.cpp: recycleLocalDataPaths through GIO's freedesktop.org trash (per-volume trash included).
#include "server/platform/trash.h"

#include <gio/gio.h>

namespace trovefold::platform {

Result<> recycleLocalDataPaths(std::vector<std::filesystem::path> const& paths)
{
    for (auto const& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        bool const moved = g_file_trash(file, nullptr, &error);
        if (error != nullptr)
            g_error_free(error);
        g_object_unref(file);
        if (!moved)
            return fail(TrashFailedMessage);
    }
    return {};
}

} // namespace trovefold::platform

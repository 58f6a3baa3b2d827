# The files of the page built into TrovefoldServer, named relative to web/. The server answers any
# other path with index.html, so a module missing here breaks start-up: add every new file (the
# node test tests/web/unit/modules.test.mjs checks that every imported module is listed).
set(TROVEFOLD_WEB_FILES
    index.html
    styles.css
    brand_icon.png
    api.js
    app.js
    i18n.js
    i18n/assemble.js
    i18n/de.js
    i18n/en.js
    i18n/es.js
    i18n/fr.js
    i18n/groups/server_messages.js
    i18n/groups/units.js
    i18n/it.js
    i18n/pt-BR.js
    i18n/tables.js
    items/avatar.js
    items/detail.js
    items/editor.js
    items/position.js
    items/rows.js
    items/tray.js
    items/viewer.js
    language/dialog.js
    lists/advanced_search.js
    lists/cost.js
    lists/empty.js
    lists/favorites.js
    lists/incremental.js
    lists/notifications.js
    lists/qr_labels.js
    lists/restore.js
    lists/results.js
    lists/sort.js
    lists/trash.js
    lib/api.js
    lib/cost.js
    lib/format.js
    lib/header.js
    lib/keys.js
    lib/levels.js
    lib/lists.js
    lib/limits.js
    lib/photos.js
    lib/position.js
    lib/providers.js
    lib/search.js
    lib/sort.js
    lib/sync_watch.js
    lib/tags.js
    lib/tray.js
    lib/view.js
    shell/header.js
    shell/hierarchy.js
    shell/levels_view.js
    shell/menu.js
    settings/providers.js
    shell/sync_watch.js
    state.js
    tags/chip.js
    tags/color_picker.js
    tags/manager.js
    tags/picker.js
    tags/store.js
    ui/backdrop.js
    ui/dialogs.js
    ui/dom.js
    ui/download.js
    ui/keys.js
    ui/toast.js
)

# The build's settings as a module (build_settings.js), from the cache variables the server is built
# with: the product's web site and the Mail.ru WebDAV address (server/cloud/CMakeLists.txt).
set(TROVEFOLD_SITE_URL "https://trovefold.app/" CACHE STRING "The product's web site, linked from the page")
if(NOT DEFINED TROVEFOLD_MAILRU_WEBDAV_URL)
    message(FATAL_ERROR "web/files.cmake is included before server/cloud sets TROVEFOLD_MAILRU_WEBDAV_URL")
endif()
function(trovefold_web_js_text out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
trovefold_web_js_text(TROVEFOLD_WEB_SITE_URL "${TROVEFOLD_SITE_URL}")
trovefold_web_js_text(TROVEFOLD_WEB_MAILRU_WEBDAV_URL "${TROVEFOLD_MAILRU_WEBDAV_URL}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.js.in ${CMAKE_BINARY_DIR}/web/build_settings.js @ONLY)
list(APPEND TROVEFOLD_WEB_FILES ${CMAKE_BINARY_DIR}/web/build_settings.js)

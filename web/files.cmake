# The files of the page built into TrovefoldServer, named relative to web/. The server answers any
# other path with index.html, so a module missing here breaks start-up: add every new file (the
# node test tests/web/unit/modules.test.mjs checks that every imported module is listed).
set(TROVEFOLD_WEB_FILES
    index.html
    styles.css
    api.js
    api_worker.js
    app.js
    i18n.js
    i18n/assemble.js
    i18n/de.js
    i18n/en.js
    i18n/es.js
    i18n/fr.js
    i18n/groups/qr_sheet.js
    i18n/groups/reports.js
    i18n/groups/server_data.js
    i18n/groups/server_items.js
    i18n/groups/server_sync.js
    i18n/groups/units.js
    i18n/it.js
    i18n/pt-BR.js
    i18n/tables.js
    items/detail.js
    items/editor.js
    items/position.js
    items/reminder.js
    items/tray.js
    items/viewer.js
    language/dialog.js
    lists/advanced_search.js
    lists/cost.js
    lists/empty.js
    lists/favorites.js
    lists/notifications.js
    lists/qr_labels.js
    lists/qr_sheet.js
    lists/restore.js
    lists/results.js
    lists/sort.js
    lists/trash.js
    lib/api.js
    lib/backup.js
    lib/cost.js
    lib/format.js
    lib/field_errors.js
    lib/header.js
    lib/item_codes.js
    lib/keys.js
    lib/levels.js
    lib/lists.js
    lib/limits.js
    lib/photos.js
    lib/position.js
    lib/providers.js
    lib/qr_sheet.js
    lib/reminders.js
    lib/reports.js
    lib/search.js
    lib/settings.js
    lib/sort.js
    lib/storage.js
    lib/sync.js
    lib/sync_watch.js
    lib/tags.js
    lib/tray.js
    lib/view.js
    shell/header.js
    shell/hierarchy.js
    shell/levels_view.js
    shell/menu.js
    shell/rows.js
    settings/account_forms.js
    settings/backup.js
    settings/exit.js
    settings/form_parts.js
    settings/google_form.js
    settings/interface.js
    settings/local_data.js
    settings/preset_form.js
    settings/providers.js
    settings/reports.js
    settings/storage.js
    settings/sync_dialog.js
    settings/sync_run.js
    settings/workspaces.js
    shell/sync_watch.js
    state.js
    tags/chip.js
    tags/color_picker.js
    tags/manager.js
    tags/picker.js
    tags/store.js
    ui/avatar.js
    ui/backdrop.js
    ui/dialogs.js
    ui/dom.js
    ui/focus.js
    ui/download.js
    ui/field_errors.js
    ui/incremental.js
    ui/keys.js
    ui/toast.js
)

# The build's settings as a module (build_settings.js), from the cache variables the server is built
# with: the product's web site, the WebDAV addresses of Mail.ru and the presets (server/cloud/CMakeLists.txt)
# and the presets' sign-up and help pages.
set(TROVEFOLD_SITE_URL "https://trovefold.app/" CACHE STRING "The product's web site, linked from the page")
set(TROVEFOLD_KOOFR_SIGNUP_URL "https://app.koofr.net/signup" CACHE STRING "Koofr sign-up page")
set(TROVEFOLD_KOOFR_HELP_URL "https://koofr.eu/help/koofr_with_webdav/how-do-i-connect-a-service-to-koofr-through-webdav/"
    CACHE STRING "Koofr guide to application passwords")
set(TROVEFOLD_INFINICLOUD_SIGNUP_URL "https://infini-cloud.net/en/" CACHE STRING "InfiniCLOUD sign-up page")
set(TROVEFOLD_INFINICLOUD_HELP_URL "https://infini-cloud.net/en/modules/mypage/" CACHE STRING "InfiniCLOUD My Page")
set(TROVEFOLD_JIANGUOYUN_SIGNUP_URL "https://www.jianguoyun.com/d/signup" CACHE STRING "Jianguoyun sign-up page")
set(TROVEFOLD_JIANGUOYUN_HELP_URL "https://help.jianguoyun.com/?p=2064" CACHE STRING "Jianguoyun guide to application passwords")
foreach(name IN ITEMS MAILRU_WEBDAV_URL KOOFR_WEBDAV_URL JIANGUOYUN_WEBDAV_URL)
    if(NOT DEFINED TROVEFOLD_${name})
        message(FATAL_ERROR "web/files.cmake is included before server/cloud sets TROVEFOLD_${name}")
    endif()
endforeach()
function(trovefold_web_js_text out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
foreach(name IN ITEMS SITE_URL MAILRU_WEBDAV_URL KOOFR_WEBDAV_URL JIANGUOYUN_WEBDAV_URL KOOFR_SIGNUP_URL KOOFR_HELP_URL
        INFINICLOUD_SIGNUP_URL INFINICLOUD_HELP_URL JIANGUOYUN_SIGNUP_URL JIANGUOYUN_HELP_URL)
    trovefold_web_js_text(TROVEFOLD_WEB_${name} "${TROVEFOLD_${name}}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.js.in ${CMAKE_BINARY_DIR}/web/build_settings.js @ONLY)
list(APPEND TROVEFOLD_WEB_FILES ${CMAKE_BINARY_DIR}/web/build_settings.js)

# The brand icon is the launcher's application icon, drawn at build time by the launcher's own code
# (menubar/status_icon.cpp), so the page, the labels, the tray and the desktop show one mark.
set(TROVEFOLD_BRAND_ICON ${CMAKE_BINARY_DIR}/web/brand_icon.png)
add_custom_command(OUTPUT ${TROVEFOLD_BRAND_ICON}
    COMMAND trovefold_render_icons --png ${TROVEFOLD_BRAND_ICON} 512
    DEPENDS trovefold_render_icons
    COMMENT "Drawing the page's brand icon")
add_custom_target(trovefold_brand_icon DEPENDS ${TROVEFOLD_BRAND_ICON})
list(APPEND TROVEFOLD_WEB_FILES ${TROVEFOLD_BRAND_ICON})

# The files of the page built into TrovefoldServer, named relative to web/. The server answers any
# other path with index.html, so a module missing here breaks start-up: add every new file (the
# node test tests/web/unit/modules.test.mjs checks that every imported module is listed).
set(TROVEFOLD_WEB_FILES
    index.html
    styles.css
    brand_icon.png
    api.js
    app.js
    build_settings.js
    i18n.js
    i18n/assemble.js
    i18n/tables.js
    items/avatar.js
    items/detail.js
    items/editor.js
    items/position.js
    items/rows.js
    items/tray.js
    items/viewer.js
    language/dialog.js
    lib/api.js
    lib/backup.js
    lib/format.js
    lib/header.js
    lib/keys.js
    lib/levels.js
    lib/limits.js
    lib/photos.js
    lib/position.js
    lib/providers.js
    lib/settings.js
    lib/storage.js
    lib/sync.js
    lib/tags.js
    lib/tray.js
    settings/account_forms.js
    settings/backup.js
    settings/exit.js
    settings/form_parts.js
    settings/google_form.js
    settings/interface.js
    settings/local_data.js
    settings/preset_form.js
    settings/storage.js
    settings/sync_dialog.js
    settings/sync_run.js
    settings/workspaces.js
    shell/header.js
    shell/hierarchy.js
    shell/levels_view.js
    shell/menu.js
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

# Addresses the page links to (the WebDAV endpoints come from server/cloud). build_settings.js is served
# as generated here, each placeholder between at signs replaced by the cache variable of that name.
set(TROVEFOLD_SITE_URL "https://trovefold.app/" CACHE STRING "Product web site linked from the page")
set(TROVEFOLD_KOOFR_SIGNUP_URL "https://app.koofr.net/signup" CACHE STRING "Koofr sign-up page")
set(TROVEFOLD_KOOFR_HELP_URL "https://koofr.eu/help/koofr_with_webdav/how-do-i-connect-a-service-to-koofr-through-webdav/"
    CACHE STRING "Koofr guide to application passwords")
set(TROVEFOLD_INFINICLOUD_SIGNUP_URL "https://infini-cloud.net/en/" CACHE STRING "InfiniCLOUD sign-up page")
set(TROVEFOLD_INFINICLOUD_HELP_URL "https://infini-cloud.net/en/modules/mypage/" CACHE STRING "InfiniCLOUD My Page")
set(TROVEFOLD_JIANGUOYUN_SIGNUP_URL "https://www.jianguoyun.com/d/signup" CACHE STRING "Jianguoyun sign-up page")
set(TROVEFOLD_JIANGUOYUN_HELP_URL "https://help.jianguoyun.com/?p=2064" CACHE STRING "Jianguoyun guide to application passwords")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.js ${CMAKE_CURRENT_BINARY_DIR}/web/build_settings.js @ONLY)
list(TRANSFORM TROVEFOLD_WEB_FILES REPLACE "^build_settings\\.js$" "build_settings.js=${CMAKE_CURRENT_BINARY_DIR}/web/build_settings.js")

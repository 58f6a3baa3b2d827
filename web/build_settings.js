// build_settings.js: addresses fixed when the program is built. The server embeds a copy of this file
// in which the build has replaced each placeholder between at signs by the CMake cache variable of that
// name (see files.cmake), so the page links where the server connects; node tests see the placeholders.

export const BUILD_SETTINGS = {
  siteUrl: '@TROVEFOLD_SITE_URL@',
  mailruWebDAVUrl: '@TROVEFOLD_MAILRU_WEBDAV_URL@',
  koofrWebDAVUrl: '@TROVEFOLD_KOOFR_WEBDAV_URL@',
  jianguoyunWebDAVUrl: '@TROVEFOLD_JIANGUOYUN_WEBDAV_URL@',
  koofrSignupUrl: '@TROVEFOLD_KOOFR_SIGNUP_URL@',
  koofrHelpUrl: '@TROVEFOLD_KOOFR_HELP_URL@',
  infiniCloudSignupUrl: '@TROVEFOLD_INFINICLOUD_SIGNUP_URL@',
  infiniCloudHelpUrl: '@TROVEFOLD_INFINICLOUD_HELP_URL@',
  jianguoyunSignupUrl: '@TROVEFOLD_JIANGUOYUN_SIGNUP_URL@',
  jianguoyunHelpUrl: '@TROVEFOLD_JIANGUOYUN_HELP_URL@',
};

// web_files.h: the built-in web folder (generated from web/ by cmake/embed.cmake into trovefold_web).
#pragma once

#include <optional>
#include <string_view>

/// The bytes of a built-in web file by its name relative to web/ ("index.html"), or nullopt.
std::optional<std::string_view> trovefoldWebFile(std::string_view name);

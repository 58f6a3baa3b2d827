// json_large.h: reading a document of many megabytes, such as a workspace's state file.
#pragma once

#include <string_view>

#include "server/core/json.h"

namespace trovefold::json {

/// The same as parse(), but a text of several megabytes written with one record per indented member (as the
/// store writes its file) is read by two threads, each from one half.
[[nodiscard]] Result<Value> parseLarge(std::string_view text);

} // namespace trovefold::json

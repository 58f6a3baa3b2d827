// multistatus.h: reading the multistatus document a WebDAV server answers to PROPFIND (RFC 4918, 13).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/result.h"

namespace trovefold::cloud {

/// The PROPFIND body of every listing, existence check and connection test.
inline constexpr std::string_view PropfindBody
    = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname/><d:getetag/>"
      "<d:getcontentlength/><d:getlastmodified/><d:resourcetype/></d:prop></d:propfind>";

struct DavProps {
    std::string displayName;
    std::string etag;
    std::string lastModified; ///< getlastmodified as the server wrote it (an HTTP date), possibly empty
    std::int64_t contentLength = 0;
    bool hasContentLength = false; ///< the server reported getcontentlength (0 can be a real size)
    bool collection = false;
};

struct DavPropstat {
    DavProps props;
    std::string status; ///< the status line, e.g. "HTTP/1.1 200 OK"
};

struct DavResponse {
    std::string href;
    std::vector<DavPropstat> propstats;
};

/// Reads the `response` elements of a multistatus document, matching elements by the "DAV:" namespace whatever
/// prefix (or default namespace) the server used. Unknown elements are ignored. Fails (Plain, with a described
/// reason) on malformed XML, entity declarations, or a content length that is not an integer. Reading stops after
/// `maxResponses` entries (the caller sees that many and can tell that there may be more); at most the first four
/// propstat elements of an entry are kept.
[[nodiscard]] Result<std::vector<DavResponse>> parseMultistatus(
    std::string_view xml, std::size_t maxResponses = SIZE_MAX);

/// The propstat whose properties describe the entry: the first with an empty status or one containing " 200 ",
/// else the first; null when there is none.
[[nodiscard]] DavPropstat const* chooseProps(DavResponse const& response);

} // namespace trovefold::cloud

// webdav_errors.h: turning WebDAV answers and failures into errors with user messages, and which ones to retry.
#pragma once

#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::cloud {

/// An ErrorKind::HttpStatus error for an unexpected answer to `method`. Its HttpStatusInfo holds `status`, the trimmed
/// body (its first 64 KiB), `service` and the user message of the status table (possibly empty); its text is that
/// message, else the operation that failed and the status ("<service> не выполнил загрузку файла: HTTP 424"; for a
/// method without a name "<service> HTTP <status>"), followed by ": <quote>" when the body says anything. A quote is
/// at most about 300 bytes of the body's text on one line (markup reduced to its text), valid UTF-8, ending in "…"
/// when shortened: the text is logged and stored as the last error.
[[nodiscard]] Error newHTTPStatusError(
    std::string_view service, int status, std::string_view body, std::string_view method = {});

/// The user message for `status` from `service` without any body: the 401, 403, 404, 409 and 507 texts and the
/// temporary-failure text of 408, 425, 429 and 5xx; empty for other statuses. The 401 texts name each provider
/// in its own words; in the 403, 404 and 507 texts a service other than the generic WebDAV and Mail.ru is called
/// `serviceName`, which lets each caller choose how it spells the service.
[[nodiscard]] std::string httpStatusText(std::string_view service, int status, std::string_view serviceName);

/// The user message for `status` from `service` answering `method`, with a quote of the trimmed body (as above)
/// appended where the table asks for it; empty when the status has no message. A body naming a full disk or quota
/// gets the 507 text whatever the status; 403 and 405 to a write say the folder is read-only.
[[nodiscard]] std::string httpStatusMessage(
    std::string_view service, int status, std::string_view trimmedBody, std::string_view method = {});

/// The user message of an error: status errors (found even when wrapped) by their own message or the status
/// table, every other error its own text.
[[nodiscard]] std::string errorText(Error const& error);

/// An ErrorKind::Transport error ("WebDAVTransportError") with `message`; ErrorKind::Cancelled when the failure
/// was a cancellation, so callers can tell a user's stop from a network failure.
[[nodiscard]] Error newWebDAVTransportError(std::string message, bool cancelled);

/// Whether a failed attempt may be repeated: transport failures, and statuses 408, 425, 429 and 500 and above
/// unless the storage is full (507, or a body that says so);
/// for Jianguoyun also a 409 whose body mentions "AncestorsNotFound" (it answers so briefly after a MKCOL).
[[nodiscard]] bool isTransientError(Error const& error, std::string_view provider);

} // namespace trovefold::cloud

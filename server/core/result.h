// result.h: the one error type of the program and Result<T>, its fallible return value.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace trovefold {

enum class ErrorKind : std::uint8_t {
    Plain,
    HttpStatus,     ///< a cloud service answered with an unexpected status (see HttpStatusInfo)
    Transport,      ///< the network failed before an answer arrived
    Cancelled,      ///< the user or a shutdown cancelled the work
    AlreadyRunning, ///< a second run of something that runs once at a time
    NotFound,       ///< a file or object does not exist (ENOENT and the like)
};

/// What a cloud service answered when its status was unexpected.
struct HttpStatusInfo {
    int status = 0;
    std::string body;
    std::string service; ///< "Koofr WebDAV", "Mail.ru WebDAV", … or empty
    std::string message; ///< a ready user message that overrides the status table, or empty
};

class Error {
public:
    explicit Error(std::string text, ErrorKind kind = ErrorKind::Plain) : m_kind(kind), m_text(std::move(text)) { }

    /// An error whose text is `text` with "%w" replaced by the cause's text; the cause stays reachable.
    [[nodiscard]] static Error wrap(std::string_view text, Error cause);
    /// An error of kind HttpStatus carrying `info`; its text is `text`.
    [[nodiscard]] static Error httpStatus(std::string text, HttpStatusInfo info);
    /// An error for a failed system call: "<what>: <strerror(errnum)>", NotFound for ENOENT.
    [[nodiscard]] static Error fromErrno(std::string_view what, int errnum);

    /// True if this error or one it wraps is of `kind`. Identity is by kind, never by text.
    [[nodiscard]] bool isOrWraps(ErrorKind kind) const noexcept;
    /// The first error in the chain (this one first) of kind HttpStatus, or null.
    [[nodiscard]] Error const* findHttpStatus() const noexcept;

    [[nodiscard]] ErrorKind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::string const& text() const noexcept { return m_text; }
    [[nodiscard]] Error const* cause() const noexcept { return m_cause.get(); }
    [[nodiscard]] HttpStatusInfo const* httpInfo() const noexcept { return m_http.get(); }

private:
    ErrorKind m_kind;
    std::string m_text;                   // user-facing sentence, or English for internal errors
    std::shared_ptr<Error const> m_cause; // shared, so Result<T> stays cheap to copy
    std::shared_ptr<HttpStatusInfo const> m_http;
};

template <typename T = void> using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::Plain)
{
    return std::unexpected(Error(std::move(text), kind));
}

/// The same for a message constant, so that no caller has to build a string for it.
[[nodiscard]] inline std::unexpected<Error> fail(std::string_view text, ErrorKind kind = ErrorKind::Plain)
{
    return std::unexpected(Error(std::string(text), kind));
}

[[nodiscard]] inline std::unexpected<Error> fail(char const* text, ErrorKind kind = ErrorKind::Plain)
{
    return std::unexpected(Error(std::string(text), kind));
}

[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

/// Replaces every "%s" in `pattern` with `value` (user messages carry at most one).
[[nodiscard]] std::string formatMessage(std::string_view pattern, std::string_view value);
/// Replaces the n-th "%s" in `pattern` with `values[n]` (none left over: an extra "%s" stays as written). A message
/// naming several things stays one sentence, so the page can find and translate it whole.
[[nodiscard]] std::string formatMessage(std::string_view pattern, std::initializer_list<std::string_view> values);

} // namespace trovefold

// Returns the error from the enclosing function, or yields the value.
// GNU statement expression (GCC, Clang); __extension__ keeps -Wpedantic quiet. Do not nest it.
#define TF_TRY(expr)                                                                                                   \
    __extension__({                                                                                                    \
        auto&& tfResult_ = (expr);                                                                                     \
        if (!tfResult_) [[unlikely]]                                                                                   \
            return std::unexpected(std::move(tfResult_).error());                                                      \
        *std::move(tfResult_);                                                                                         \
    })

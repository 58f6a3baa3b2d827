// ordered_json_writer.h: pretty JSON whose members keep the order they are written in, for small settings files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"

namespace trovefold::json {

/// Writes one top-level object with two-space indentation and no final line feed. json::Value sorts its
/// members; the settings files keep a documented order instead, so they are written through this.
class OrderedWriter {
public:
    explicit OrderedWriter(HtmlEscape html = HtmlEscape::Yes);

    void stringMember(std::string_view name, std::string_view value);
    void boolMember(std::string_view name, bool value);
    void integerMember(std::string_view name, std::int64_t value);
    /// Opens an object member, an array member, or an object as the next element of the open array.
    void beginObject(std::string_view name);
    void beginArray(std::string_view name);
    void beginObjectElement();
    /// Closes the innermost open object or array.
    void end();
    /// Closes what is still open and hands over the text.
    [[nodiscard]] std::string take();

private:
    void key(std::string_view name);
    void nextElement();
    void open(char bracket);
    void newline();

    std::string m_out;
    std::vector<char> m_closers;
    std::vector<bool> m_empty;
    HtmlEscape m_html;
};

} // namespace trovefold::json

// label_text.h: fitting label texts into a width: title wrapping with an ellipsis, and character cuts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trovefold::labels {

/// Width of a text in points with the font and size the caller has chosen.
using MeasureText = std::function<double(std::string_view)>;

/// Breaks `text` at white space into at most `maxLines` lines no wider than `width`. A word wider than a line is
/// cut at a character boundary and continues on the next line; when text is left after the last line, that line
/// is shortened to end in "…". Text without words gives the single line "Без названия".
[[nodiscard]] std::vector<std::string> wrapPDFText(
    std::string_view text, std::size_t maxLines, double width, MeasureText const& measure);

/// The trimmed `text`, shortened character by character until text + `suffix` fits `width`, followed by `suffix`
/// (only `suffix` when nothing fits).
[[nodiscard]] std::string ellipsizePDFText(
    std::string_view text, std::string_view suffix, double width, MeasureText const& measure);

/// `text` as it is when it fits `width`, else shortened by ellipsizePDFText with "…".
[[nodiscard]] std::string fitPDFText(std::string_view text, double width, MeasureText const& measure);

/// The first `count` characters (code points) of `text`.
[[nodiscard]] std::string_view firstCharacters(std::string_view text, std::size_t count) noexcept;

} // namespace trovefold::labels

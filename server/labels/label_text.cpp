// label_text.cpp: greedy line filling measured with the label font's advance widths.
#include "server/labels/label_text.h"

#include "server/core/text.h"
#include "server/data/records.h"

namespace trovefold::labels {
namespace {

std::vector<std::string_view> splitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t index = 0; index < text.size();) {
        std::size_t const at = index;
        bool const space = text::isSpace(text::decodeNext(text, index));
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

// Byte length of the last code point of a non-empty UTF-8 text (continuation bytes are 10xxxxxx).
std::size_t lastCharacterLength(std::string_view text) noexcept
{
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[text.size() - length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// The longest prefix of `text`, whole characters only, that fits `width`.
std::string_view cutToFit(std::string_view text, double width, MeasureText const& measure)
{
    while (!text.empty() && measure(text) > width)
        text.remove_suffix(lastCharacterLength(text));
    return text;
}

// The first line of `remaining`: as many whole words as fit, else the first word cut to fit.
std::string_view fillLine(std::string_view remaining, double width, MeasureText const& measure)
{
    std::string_view line;
    std::size_t end = 0;
    for (std::string_view const word : splitWords(remaining)) {
        std::size_t const wordEnd = static_cast<std::size_t>(word.data() - remaining.data()) + word.size();
        if (measure(remaining.substr(0, wordEnd)) <= width) {
            end = wordEnd;
            line = remaining.substr(0, end);
            continue;
        }
        if (line.empty())
            line = cutToFit(word, width, measure);
        break;
    }
    if (line.empty())
        line = cutToFit(remaining, width, measure);
    if (line.empty()) {
        // Not even one character fits: take one anyway, so every line consumes text and the loop ends.
        line = firstCharacters(remaining, 1);
    }
    return line;
}

} // namespace

std::vector<std::string> wrapPDFText(
    std::string_view text, std::size_t maxLines, double width, MeasureText const& measure)
{
    auto const words = splitWords(text);
    if (words.empty())
        return { std::string(data::DefaultItemName) };

    std::string joined;
    for (std::string_view const word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }

    std::vector<std::string> lines;
    std::string_view remaining = joined;
    while (!remaining.empty() && lines.size() < maxLines) {
        std::string_view const line = fillLine(remaining, width, measure);
        lines.emplace_back(line);
        remaining = text::trim(remaining.substr(line.size()));
        if (lines.size() == maxLines && !remaining.empty())
            lines.back() = ellipsizePDFText(lines.back(), "…", width, measure);
    }
    return lines;
}

std::string ellipsizePDFText(std::string_view text, std::string_view suffix, double width, MeasureText const& measure)
{
    text = text::trim(text);
    while (!text.empty() && measure(std::string(text) + std::string(suffix)) > width) {
        text.remove_suffix(lastCharacterLength(text));
        text = text::trim(text);
    }
    return std::string(text) + std::string(suffix);
}

std::string_view firstCharacters(std::string_view text, std::size_t count) noexcept
{
    std::size_t index = 0;
    for (std::size_t taken = 0; taken < count && index < text.size(); ++taken)
        static_cast<void>(text::decodeNext(text, index));
    return text.substr(0, index);
}

std::string fitPDFText(std::string_view text, double width, MeasureText const& measure)
{
    if (measure(text) <= width)
        return std::string(text);
    return ellipsizePDFText(text, "…", width, measure);
}

} // namespace trovefold::labels

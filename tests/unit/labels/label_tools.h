// label_tools.h: the real outside tools the label tests check printed output with (poppler-utils, zbar-tools).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace trovefold::testing {

struct ToolRun {
    int exitCode = -1;
    std::string output; ///< standard output
};

/// Runs `arguments` (the program is looked up in PATH) without a shell and collects its standard output.
[[nodiscard]] ToolRun runTool(std::vector<std::string> const& arguments);

/// Writes `pdf` into `folder` and renders every page to PNG at `dpi` with pdftoppm; the page files in order.
[[nodiscard]] std::vector<std::filesystem::path> renderPages(
    std::string_view pdf, std::filesystem::path const& folder, int dpi);

/// Every QR code zbarimg finds in the image, one payload per code.
[[nodiscard]] std::vector<std::string> scanQRCodes(std::filesystem::path const& image);

/// An 8-bit grey page rendered by pdftoppm -gray.
struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    [[nodiscard]] std::uint8_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

/// Renders page 1 of `pdf` in grey at `dpi`.
[[nodiscard]] GreyPage renderFirstPageGrey(std::string_view pdf, std::filesystem::path const& folder, int dpi);

} // namespace trovefold::testing

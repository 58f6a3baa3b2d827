// report_layout.h: how the blocks of the inventory report fall onto pages. Pure geometry, so page breaks are
// testable without reading a PDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trovefold::reports {

/// What one block of the report's flow is.
enum class BlockKind : std::uint8_t {
    Heading,  ///< a section's name and the column heads
    Row,      ///< one item
    Subtotal, ///< the end of a section
    Total,    ///< the end of the report
};

struct FlowBlock {
    BlockKind kind = BlockKind::Row;
    std::size_t index = 0; ///< the section of a heading or subtotal, the row of a row
    double height = 0;
};

struct PlacedBlock {
    FlowBlock block;
    double top = 0;
    bool continued = false; ///< a heading repeated at the top of a page that goes on with its section
};

using ReportPage = std::vector<PlacedBlock>;

/// Places `flow` top to bottom between `top` and `bottom` of each page. A block that does not fit starts a new
/// page, and a page that goes on with a section starts with that section's heading again (`continued`); a
/// heading never ends a page without the block after it. A block taller than a page gets a page of its own.
[[nodiscard]] std::vector<ReportPage> paginate(
    std::span<FlowBlock const> flow, double top, double bottom, double headingHeight);

} // namespace trovefold::reports

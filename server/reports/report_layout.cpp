// report_layout.cpp: page breaks of the report.
#include "server/reports/report_layout.h"

namespace trovefold::reports {

std::vector<ReportPage> paginate(std::span<FlowBlock const> flow, double top, double bottom, double headingHeight)
{
    std::vector<ReportPage> pages(1);
    double y = top;
    constexpr std::size_t NoSection = static_cast<std::size_t>(-1);
    std::size_t openSection = NoSection; // the section whose rows are being placed
    auto const newPage = [&] {
        pages.emplace_back();
        y = top;
    };
    for (std::size_t i = 0; i < flow.size(); ++i) {
        FlowBlock const& block = flow[i];
        double needed = block.height;
        if (block.kind == BlockKind::Heading && i + 1 < flow.size())
            needed += flow[i + 1].height;
        if (y + needed > bottom && !pages.back().empty()) {
            newPage();
            bool const goesOn
                = openSection != NoSection && (block.kind == BlockKind::Row || block.kind == BlockKind::Subtotal);
            if (goesOn) {
                pages.back().push_back({ { BlockKind::Heading, openSection, headingHeight }, y, true });
                y += headingHeight;
            }
        }
        pages.back().push_back({ block, y, false });
        y += block.height;
        if (block.kind == BlockKind::Heading)
            openSection = block.index;
        else if (block.kind != BlockKind::Row)
            openSection = NoSection;
    }
    return pages;
}

} // namespace trovefold::reports

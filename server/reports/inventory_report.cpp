// inventory_report.cpp: measuring the rows of the report, placing them on pages and drawing them.
#include "server/reports/inventory_report.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/item_value.h"
#include "server/labels/label_text.h"
#include "server/labels/pdf_canvas.h"
#include "server/reports/csv_export.h"
#include "server/reports/item_tree.h"
#include "server/reports/parallel.h"
#include "server/reports/report_layout.h"
#include "server/reports/thumbnail.h"

namespace trovefold::reports {
namespace {

using labels::Box;
using labels::FontFace;
using labels::PdfCanvas;

constexpr double Margin = 40;
constexpr double FooterHeight = 30;
constexpr double PhotoSide = 40;
constexpr double PhotoColumn = PhotoSide + 8;
constexpr double QuantityColumn = 42;
constexpr double PriceColumn = 72;
constexpr double ValueColumn = 80;
constexpr double IndentStep = 8;
constexpr std::size_t MaxIndent = 5;
constexpr double NameSize = 9.5;
constexpr double NameLine = 12;
constexpr double SmallSize = 7.5;
constexpr double SmallLine = 9.5;
constexpr double HeadingHeight = 36;
constexpr double SubtotalHeight = 24;
constexpr double TotalHeight = 34;
constexpr std::uint8_t Grey = 100;
constexpr std::uint8_t RuleGrey = 215;

/// One item's row, measured.
struct Row {
    TreeEntry const* entry = nullptr;
    std::vector<std::string> name;
    std::string path;
    std::vector<std::string> note;
    std::string quantity;
    std::string price;
    std::string value;
    bool priced = false;
    std::string photoId; // empty without a photo
    double indent = 0;
    double height = 0;
};

struct Section {
    std::string title;
    std::int64_t totalMinor = 0;
    std::size_t unpriced = 0;
};

struct Totals {
    std::size_t items = 0;
    std::size_t priced = 0;
    std::int64_t totalMinor = 0;
};

// The first live photo of every item: lowest sort order, then id.
std::unordered_map<std::string_view, std::string_view> firstPhotos(data::State const& state)
{
    struct Best {
        std::int64_t order;
        std::string_view id;
    };
    std::unordered_map<std::string_view, Best> best;
    for (auto const& [id, photo] : state.photos) {
        if (boolVal(photo.get("deleted")))
            continue;
        std::int64_t const order = int64Val(photo.get("sortOrder"));
        auto const [found, added] = best.try_emplace(photo.get("itemId").text(), Best { order, id });
        if (!added && (order < found->second.order || (order == found->second.order && id < found->second.id)))
            found->second = Best { order, id };
    }
    std::unordered_map<std::string_view, std::string_view> first;
    for (auto const& [item, photo] : best)
        first.emplace(item, photo.id);
    return first;
}

class Report {
public:
    Report(data::Store const& store, ReportRequest const& request, std::string_view workspace, std::int64_t now)
        : m_store(store)
        , m_request(request)
        , m_locale(request.locale)
        , m_workspace(workspace)
        , m_now(now)
        , m_page(request.paper)
    {
    }

    Result<ReportDocument> build()
    {
        auto const state = m_store.snapshot();
        m_listing = TF_TRY(listTree(*state, m_request.rootId));
        auto canvas = TF_TRY(PdfCanvas::open(m_page.width, m_page.height));
        m_fonts = &canvas.fonts();
        measure(*state);
        prepareThumbnails();
        std::vector<FlowBlock> const flow = this->flow();
        std::vector<ReportPage> const pages
            = paginate(flow, Margin, m_page.height - Margin - FooterHeight, HeadingHeight);
        int const pageCount = static_cast<int>(pages.size()) + 1;

        drawCover(canvas);
        drawFooter(canvas, 1, pageCount);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            canvas.nextPage();
            for (auto const& placed : pages[p])
                TF_TRY(drawBlock(canvas, placed));
            drawFooter(canvas, static_cast<int>(p) + 2, pageCount);
        }
        return ReportDocument { TF_TRY(canvas.finish()), {}, pageCount };
    }

    [[nodiscard]] std::string rootName() const
    {
        if (m_request.rootId.empty() || m_listing.entries.empty())
            return {};
        return std::string(m_listing.entries.front().item->get("name").text());
    }

private:
    [[nodiscard]] double contentWidth() const { return m_page.width - 2 * Margin; }
    [[nodiscard]] double photoColumn() const { return m_request.photos ? PhotoColumn : 0; }
    [[nodiscard]] double numbersLeft() const
    {
        return m_page.width - Margin - QuantityColumn - PriceColumn - ValueColumn;
    }

    [[nodiscard]] labels::MeasureText measure(FontFace face, double size) const
    {
        return [this, face, size](std::string_view text) { return m_fonts->textWidth(face, text, size); };
    }

    void measure(data::State const& state)
    {
        auto const photos = m_request.photos ? firstPhotos(state) : decltype(firstPhotos(state)) {};
        m_sections.assign(m_listing.sections.size(), {});
        m_rows.reserve(m_listing.entries.size());
        for (auto const& entry : m_listing.entries) {
            json::Value const& item = *entry.item;
            Row row;
            row.entry = &entry;
            row.indent = static_cast<double>(std::min(entry.depth, MaxIndent)) * IndentStep;
            double const textWidth = numbersLeft() - 8 - (Margin + photoColumn() + row.indent);
            row.name = labels::wrapPDFText(item.get("name").text(), 2, textWidth, measure(FontFace::Bold, NameSize));
            if (!entry.path.empty())
                row.path = labels::fitPDFText(entry.path, textWidth, measure(FontFace::Regular, SmallSize));
            row.note = noteLines(item.get("note").text(), textWidth);
            row.quantity = std::to_string(std::max<std::int64_t>(1, int64Val(item.get("quantity"))));
            Section& section = m_sections[entry.section];
            if (auto const value = inventory::pricedValue(item)) {
                row.priced = true;
                row.price = m_locale.money(int64Val(item.get("purchasePriceMinor")));
                row.value = m_locale.money(*value);
                section.totalMinor = inventory::saturatingAdd(section.totalMinor, *value);
                m_totals.totalMinor = inventory::saturatingAdd(m_totals.totalMinor, *value);
                ++m_totals.priced;
            } else {
                row.price = "—";
                row.value = m_locale.text(ReportText::Unpriced);
                ++section.unpriced;
            }
            if (auto const photo = photos.find(entry.id); photo != photos.end())
                row.photoId = photo->second;
            double const text = 4 + NameLine * static_cast<double>(row.name.size()) + (row.path.empty() ? 0 : SmallLine)
                + SmallLine * static_cast<double>(row.note.size()) + 4;
            row.height = std::max(text, row.photoId.empty() ? 0.0 : PhotoSide + 8);
            m_rows.push_back(std::move(row));
        }
        m_totals.items = m_rows.size();
        for (std::size_t s = 0; s < m_listing.sections.size(); ++s) {
            auto const& first = m_listing.entries[m_listing.sections[s].first];
            m_sections[s].title = std::string(first.item->get("name").text());
        }
    }

    // The note's first two lines, wrapped into at most two printed lines.
    [[nodiscard]] std::vector<std::string> noteLines(std::string_view note, double width) const
    {
        std::string firstLines;
        for (int line = 0; line < 2 && !note.empty(); ++line) {
            std::size_t const end = note.find('\n');
            std::string_view const piece = text::trim(note.substr(0, end));
            note = end == std::string_view::npos ? std::string_view() : note.substr(end + 1);
            if (piece.empty())
                continue;
            if (!firstLines.empty())
                firstLines += ' ';
            firstLines += piece;
        }
        if (!text::trim(note).empty())
            firstLines += " …";
        if (firstLines.empty())
            return {};
        return labels::wrapPDFText(firstLines, 2, width, measure(FontFace::Regular, SmallSize));
    }

    [[nodiscard]] std::vector<FlowBlock> flow() const
    {
        std::vector<FlowBlock> flow;
        for (std::size_t s = 0; s < m_listing.sections.size(); ++s) {
            flow.push_back({ BlockKind::Heading, s, HeadingHeight });
            auto const& section = m_listing.sections[s];
            for (std::size_t r = section.first; r < section.first + section.count; ++r)
                flow.push_back({ BlockKind::Row, r, m_rows[r].height });
            flow.push_back({ BlockKind::Subtotal, s, SubtotalHeight });
        }
        flow.push_back({ BlockKind::Total, 0, TotalHeight });
        return flow;
    }

    void rightText(PdfCanvas& canvas, double right, double baseline, std::string_view text, FontFace face, double size,
        std::uint8_t grey) const
    {
        canvas.text(right - m_fonts->textWidth(face, text, size), baseline, text, face, size, grey);
    }

    void drawCover(PdfCanvas& canvas)
    {
        double y = Margin + 60;
        canvas.text(Margin, y, m_locale.text(ReportText::Title), FontFace::Bold, 24, 0);
        y += 20;
        canvas.line(Margin, y, m_page.width - Margin, y, 1, RuleGrey);
        y += 34;
        std::string branch(m_locale.text(ReportText::WholeInventory));
        if (!m_request.rootId.empty()) {
            auto const& root = m_listing.entries.front();
            branch = root.path.empty() ? rootName() : root.path + std::string(PathSeparator) + rootName();
        }
        std::pair<ReportText, std::string> const lines[] = {
            { ReportText::Workspace, std::string(m_workspace) },
            { ReportText::ReportDate, m_locale.dateTime(m_now) },
            { ReportText::Branch, branch },
            { ReportText::ItemCount, std::to_string(m_totals.items) },
            { ReportText::PricedCount, std::to_string(m_totals.priced) },
            { ReportText::UnpricedCount, std::to_string(m_totals.items - m_totals.priced) },
            { ReportText::TotalValue, m_locale.money(m_totals.totalMinor) },
        };
        double const valueX = Margin + 170;
        for (auto const& [label, value] : lines) {
            canvas.text(Margin, y, m_locale.text(label), FontFace::Regular, 11, Grey);
            std::string const shown = labels::fitPDFText(value, m_page.width - Margin - valueX,
                measure(label == ReportText::TotalValue ? FontFace::Bold : FontFace::Regular, 12));
            canvas.text(valueX, y, shown, label == ReportText::TotalValue ? FontFace::Bold : FontFace::Regular, 12, 0);
            y += 24;
        }
    }

    void drawFooter(PdfCanvas& canvas, int page, int pageCount)
    {
        double const baseline = m_page.height - Margin + 6;
        canvas.line(Margin, baseline - 14, m_page.width - Margin, baseline - 14, 0.5, RuleGrey);
        std::string const left = std::string(m_locale.text(ReportText::Title)) + " · " + m_locale.dateTime(m_now);
        canvas.text(Margin, baseline, left, FontFace::Regular, SmallSize, Grey);
        std::string const right = std::string(m_locale.text(ReportText::Page)) + " " + std::to_string(page) + " / "
            + std::to_string(pageCount);
        rightText(canvas, m_page.width - Margin, baseline, right, FontFace::Regular, SmallSize, Grey);
    }

    Result<> drawBlock(PdfCanvas& canvas, PlacedBlock const& placed)
    {
        switch (placed.block.kind) {
        case BlockKind::Heading:
            drawHeading(canvas, m_sections[placed.block.index], placed.top, placed.continued);
            return {};
        case BlockKind::Row: return drawRow(canvas, m_rows[placed.block.index], placed.top);
        case BlockKind::Subtotal: drawSubtotal(canvas, m_sections[placed.block.index], placed.top); return {};
        case BlockKind::Total: drawTotal(canvas, placed.top); return {};
        }
        return {};
    }

    void drawHeading(PdfCanvas& canvas, Section const& section, double top, bool continued)
    {
        double const right = m_page.width - Margin;
        std::string title = section.title;
        if (continued)
            title += " (" + std::string(m_locale.text(ReportText::Continued)) + ")";
        canvas.text(Margin, top + 18, labels::fitPDFText(title, contentWidth(), measure(FontFace::Bold, 13)),
            FontFace::Bold, 13, 0);
        double const heads = top + 31;
        double const numbers = numbersLeft();
        auto const head = [&](double at, ReportText text) {
            rightText(canvas, at, heads, m_locale.text(text), FontFace::Regular, 7, Grey);
        };
        canvas.text(Margin + photoColumn(), heads, m_locale.text(ReportText::ItemColumn), FontFace::Regular, 7, Grey);
        head(numbers + QuantityColumn, ReportText::QuantityColumn);
        head(numbers + QuantityColumn + PriceColumn, ReportText::PriceColumn);
        head(right, ReportText::ValueColumn);
        canvas.line(Margin, top + HeadingHeight - 1, right, top + HeadingHeight - 1, 0.8, 150);
    }

    void drawSubtotal(PdfCanvas& canvas, Section const& section, double top)
    {
        double const right = m_page.width - Margin;
        std::string const label = std::string(m_locale.text(ReportText::SectionTotal)) + ": ";
        std::string const amount = m_locale.money(section.totalMinor);
        double const baseline = top + 15;
        rightText(canvas, right, baseline, amount, FontFace::Bold, 9.5, 0);
        rightText(canvas, right - m_fonts->textWidth(FontFace::Bold, amount, 9.5), baseline, label, FontFace::Regular,
            9.5, 0);
        if (section.unpriced > 0) {
            std::string const unpriced
                = std::string(m_locale.text(ReportText::UnpricedCount)) + ": " + std::to_string(section.unpriced);
            canvas.text(Margin + photoColumn(), baseline, unpriced, FontFace::Regular, SmallSize, Grey);
        }
    }

    void drawTotal(PdfCanvas& canvas, double top)
    {
        double const right = m_page.width - Margin;
        canvas.line(Margin, top + 6, right, top + 6, 1.2, 0);
        std::string const amount = m_locale.money(m_totals.totalMinor);
        double const baseline = top + 24;
        rightText(canvas, right, baseline, amount, FontFace::Bold, 12, 0);
        rightText(canvas, right - m_fonts->textWidth(FontFace::Bold, amount, 12) - 8, baseline,
            m_locale.text(ReportText::Total), FontFace::Bold, 12, 0);
        std::string const unpriced = std::string(m_locale.text(ReportText::UnpricedCount)) + ": "
            + std::to_string(m_totals.items - m_totals.priced);
        canvas.text(Margin, baseline, unpriced, FontFace::Regular, 9, Grey);
    }

    // The thumbnails of every row with a photo, made on a few threads before anything is drawn: decoding the
    // photos is most of a report's work, and the small JPEGs (a few kilobytes each) are cheap to keep.
    void prepareThumbnails()
    {
        m_thumbnails.resize(m_rows.size());
        parallelFor(m_rows.size(), 16, [this](std::size_t i) noexcept {
            if (m_rows[i].photoId.empty())
                return;
            // A photo that cannot be read, decoded or kept leaves its place empty; the row itself still counts.
            try {
                if (auto const bytes = m_store.readImage(m_rows[i].photoId))
                    m_thumbnails[i] = makeThumbnail(*bytes);
            } catch (...) {
                m_thumbnails[i].reset();
            }
        });
    }

    Result<> drawRow(PdfCanvas& canvas, Row const& row, double top)
    {
        double const right = m_page.width - Margin;
        auto const& thumbnail = m_thumbnails[static_cast<std::size_t>(&row - m_rows.data())];
        if (thumbnail) {
            double const scale = PhotoSide / std::max(thumbnail->width, thumbnail->height);
            double const w = thumbnail->width * scale;
            double const h = thumbnail->height * scale;
            Box const box { Margin + (PhotoSide - w) / 2, top + 4 + (PhotoSide - h) / 2, w, h };
            TF_TRY(canvas.jpeg(thumbnail->jpeg, thumbnail->width, thumbnail->height, box));
        }
        double const x = Margin + photoColumn() + row.indent;
        double baseline = top + 4 + NameSize;
        for (auto const& line : row.name) {
            canvas.text(x, baseline, line, FontFace::Bold, NameSize, 0);
            baseline += NameLine;
        }
        baseline += SmallLine - NameLine + 1;
        if (!row.path.empty()) {
            canvas.text(x, baseline, row.path, FontFace::Regular, SmallSize, Grey);
            baseline += SmallLine;
        }
        for (auto const& line : row.note) {
            canvas.text(x, baseline, line, FontFace::Regular, SmallSize, 40);
            baseline += SmallLine;
        }
        double const numbers = top + 4 + NameSize;
        double const left = numbersLeft();
        rightText(canvas, left + QuantityColumn, numbers, row.quantity, FontFace::Regular, 9, 0);
        rightText(canvas, left + QuantityColumn + PriceColumn, numbers, row.price, FontFace::Regular, 9,
            row.priced ? 0 : Grey);
        rightText(canvas, right, numbers, row.value, row.priced ? FontFace::Bold : FontFace::Regular,
            row.priced ? 9 : SmallSize, row.priced ? 0 : Grey);
        canvas.line(Margin, top + row.height - 0.5, right, top + row.height - 0.5, 0.4, RuleGrey);
        return {};
    }

    data::Store const& m_store;
    ReportRequest const& m_request;
    ReportLocale m_locale;
    std::string_view m_workspace;
    std::int64_t m_now;
    labels::Paper m_page;
    labels::LabelFonts const* m_fonts = nullptr;
    TreeListing m_listing;
    std::vector<Row> m_rows;
    std::vector<std::optional<Thumbnail>> m_thumbnails; // by row
    std::vector<Section> m_sections;
    Totals m_totals;
};

// Letters and digits of the name (any script), other runs as one "-", at most 40 characters.
std::string fileNamePart(std::string_view name)
{
    std::string part;
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size() && count < 40;) {
        std::size_t const start = i;
        char32_t const c = text::decodeNext(name, i);
        bool const ascii = c < 0x80;
        bool const keep = ascii ? (std::isalnum(static_cast<unsigned char>(c)) != 0) : !text::isSpace(c) && c != 0xFFFD;
        if (keep) {
            part.append(name.substr(start, i - start));
            ++count;
        } else if (!part.empty() && part.back() != '-') {
            part += '-';
        }
    }
    while (!part.empty() && part.back() == '-')
        part.pop_back();
    return part;
}

} // namespace

Result<ReportRequest> readReportRequest(json::Value const& body, std::string_view savedLanguage)
{
    ReportRequest request;
    request.rootId = text::trim(stringVal(body.get("rootId")));
    auto const paper = labels::findPaper(stringVal(body.get("paper")));
    if (!paper)
        return fail(UnknownPaperMessage);
    request.paper = *paper;
    if (body.has("photos") && !body.get("photos").isNull())
        request.photos = boolVal(body.get("photos"));
    std::string language(text::trim(stringVal(body.get("language"))));
    if (language.empty())
        language = savedLanguage.empty() ? "ru" : std::string(savedLanguage);
    auto const locale = ReportLocale::find(language);
    if (!locale)
        return fail(UnknownReportLanguageMessage);
    request.locale = *locale;
    return request;
}

Result<ReportDocument> inventoryReport(data::Store const& store, ReportRequest const& request,
    std::string_view workspaceName, std::chrono::system_clock::time_point now)
{
    std::int64_t const millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    Report report(store, request, workspaceName, millis);
    ReportDocument document = TF_TRY(report.build());
    std::string const date = localDateTime(millis).substr(0, 10);
    std::string const name = fileNamePart(report.rootName());
    document.fileName = "trovefold-inventory-" + (name.empty() ? "" : name + "-") + date + ".pdf";
    return document;
}

} // namespace trovefold::reports

// qr_labels.cpp: selecting printable items and turning them into a label PDF.
#include "server/labels/qr_labels.h"

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/labels/label_fonts.h"
#include "server/labels/label_layout.h"
#include "server/labels/label_pdf_internal.h"

#include <algorithm>
#include <set>

namespace trovefold::labels {
namespace {

bool isPrintable(json::Value const& item) { return !boolVal(item.get("deleted")) && !boolVal(item.get("purged")); }

// Lower-cased name, then id, both as byte strings; the keys are computed once per item.
void sortForPrinting(std::vector<json::Value>& items)
{
    struct Keyed {
        std::string name;
        std::string id;
        json::Value item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (auto& item : items)
        keyed.push_back({ text::toLower(stringVal(item.get("name"))), stringVal(item.get("id")), std::move(item) });
    std::sort(keyed.begin(), keyed.end(), [](Keyed const& a, Keyed const& b) {
        if (a.name != b.name)
            return a.name < b.name;
        return a.id < b.id;
    });
    for (std::size_t index = 0; index < keyed.size(); ++index)
        items[index] = std::move(keyed[index].item);
}

} // namespace

std::vector<json::Value> printableQRItems(data::State const& state)
{
    std::vector<json::Value> printable;
    for (auto const& [id, item] : state.items) {
        if (!isPrintable(item))
            continue;
        json::Object entry;
        entry.set("id", json::Value(stringVal(item.get("id"))));
        entry.set("name", json::Value(stringVal(item.get("name"))));
        entry.set("note", json::Value(stringVal(item.get("note"))));
        printable.emplace_back(std::move(entry));
    }
    sortForPrinting(printable);
    return printable;
}

Result<std::vector<json::Value>> selectedQRItems(std::span<std::string const> ids, data::State const& state)
{
    std::vector<json::Value> selected;
    std::set<std::string_view, std::less<>> seen;
    for (auto const& rawId : ids) {
        std::string_view const id = text::trim(rawId);
        if (id.empty() || !seen.insert(id).second)
            continue;
        auto const found = state.items.find(id);
        if (found == state.items.end() || !isPrintable(found->second))
            continue;
        selected.push_back(found->second);
    }
    if (selected.empty())
        return fail(NothingSelectedMessage);
    sortForPrinting(selected);
    return selected;
}

Result<std::string> generateQRLabelsPDF(
    std::span<json::Value const> items, std::string_view layout, std::string_view brandPNG, SheetOptions const& options)
{
    if (!findQRLabelLayout(layout))
        return fail(UnknownLayoutMessage);
    if (items.empty())
        return fail(NothingSelectedMessage);

    auto const fonts = TF_TRY(LabelFonts::instance());
    CairoSurface brand;
    if (!brandPNG.empty())
        brand = TF_TRY(loadBrandImage(brandPNG));

    auto const sheet
        = TF_TRY(layOutQRLabels(*fonts, items, layout, brand ? BrandMark::With : BrandMark::Without, options));
    return renderLabelSheet(sheet, brand.get());
}

} // namespace trovefold::labels

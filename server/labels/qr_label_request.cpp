// qr_label_request.cpp: input checks, item selection and the download name of the QR routes.
#include "server/labels/qr_label_request.h"

#include "server/core/values.h"
#include "server/data/store.h"
#include "server/labels/qr_code.h"
#include "server/labels/qr_labels.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace trovefold::labels {

Result<QRLabelsDocument> qrLabelsDocument(json::Value const& body, SnapshotSource const& snapshot,
    std::string_view brandPNG, std::chrono::system_clock::time_point now)
{
    json::Value const& ids = body.get("ids");
    if (!ids.isArray())
        return fail(IdsNotListMessage);
    // Refused before the snapshot is taken, so an oversized request costs no lookup.
    if (ids.array().size() > MaxLabelsPerDocument)
        return fail(TooManyLabelsMessage);

    std::vector<std::string> wanted;
    wanted.reserve(ids.array().size());
    for (auto const& id : ids.array())
        wanted.push_back(stringVal(id));

    SheetOptions options;
    if (json::Value const& paper = body.get("paper"); !paper.isNull()) {
        auto const found = paper.isString() ? findPaper(paper.text()) : std::nullopt;
        if (!found)
            return fail(UnknownPaperMessage);
        options.paper = *found;
    }
    if (json::Value const& skip = body.get("skip"); !skip.isNull()) {
        // Anything but a whole number in range is refused with the range, which is what the user needs to know.
        auto const layout = findQRLabelLayout(stringVal(body.get("layout")));
        int const perPage = layout ? cellsPerPage(*layout, options.paper) : 1;
        auto const value = skip.isNumber() ? numberAsDouble(skip) : std::nullopt;
        if (!value || *value != std::floor(*value) || *value < 0 || *value >= perPage)
            return fail(formatMessage(SkipOutOfRangeMessage, std::to_string(perPage - 1)));
        options.skip = static_cast<int>(*value);
    }

    auto const state = snapshot();
    if (!state)
        return fail("no workspace is open");
    auto const items = TF_TRY(selectedQRItems(wanted, *state));
    auto pdf = TF_TRY(generateQRLabelsPDF(items, stringVal(body.get("layout")), brandPNG, options));
    return QRLabelsDocument { std::move(pdf), qrLabelsFileName(now) };
}

std::string qrLabelsFileName(std::chrono::system_clock::time_point now)
{
    std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local {};
    localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(
        name, sizeof name, "Trovefold-QR-%04d-%02d-%02d.pdf", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return name;
}

Result<std::string> itemQRImage(data::State const& state, std::string_view id)
{
    auto const found = state.items.find(id);
    if (found == state.items.end() || boolVal(found->second.get("purged")))
        return fail(ItemNotFoundMessage, ErrorKind::NotFound);
    return qrPNG(itemLink(id), ItemQRImageSide);
}

} // namespace trovefold::labels

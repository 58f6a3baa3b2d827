// qr_label_request.cpp: input checks, item selection and the download name of the QR routes.
#include "server/labels/qr_label_request.h"

#include "server/core/values.h"
#include "server/data/store.h"
#include "server/labels/qr_code.h"
#include "server/labels/qr_labels.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace trovefold::labels {

Result<QRLabelsDocument> qrLabelsDocument(json::Value const& body, SnapshotSource const& snapshot,
    std::string_view brandPNG, std::chrono::system_clock::time_point now)
{
    json::Value const& ids = body.get("ids");
    if (!ids.isArray())
        return fail(std::string(IdsNotListMessage));
    // Refused before the snapshot is taken, so an oversized request costs no lookup.
    if (ids.array().size() > MaxLabelsPerDocument)
        return fail(std::string(TooManyLabelsMessage));

    std::vector<std::string> wanted;
    wanted.reserve(ids.array().size());
    for (auto const& id : ids.array())
        wanted.push_back(stringVal(id));

    auto const state = snapshot();
    if (!state)
        return fail("no workspace is open");
    auto const items = TF_TRY(selectedQRItems(wanted, *state));
    auto pdf = TF_TRY(generateQRLabelsPDF(items, stringVal(body.get("layout")), brandPNG));
    return QRLabelsDocument { std::move(pdf), qrLabelsFileName(now) };
}

std::string qrLabelsFileName(std::chrono::system_clock::time_point now)
{
    std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local {};
    localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(name, sizeof name, "Trovefold-QR-%04d-%02d-%02d.pdf", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return name;
}

Result<std::string> itemQRImage(data::State const& state, std::string_view id)
{
    auto const found = state.items.find(id);
    if (found == state.items.end() || boolVal(found->second.get("purged")))
        return fail(std::string(ItemNotFoundMessage), ErrorKind::NotFound);
    return qrPNG(itemLink(id), ItemQRImageSide);
}

} // namespace trovefold::labels

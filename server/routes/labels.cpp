// labels.cpp: thin HTTP wrappers over the QR label rules of server/labels.
#include "server/routes/handlers.h"

#include <chrono>
#include <string>

#include "server/app/application.h"
#include "server/http/web_files.h"
#include "server/labels/qr_label_request.h"
#include "server/labels/qr_labels.h"
#include "server/routes/answers.h"

namespace trovefold::server {

void getQRLabelItems(RouteContext& context)
{
    auto const state = context.app.store().snapshot();
    json::Value answer = json::Value::newObject();
    answer.set("items", json::Value(labels::printableQRItems(*state)));
    writeJSON(context.response, 200, answer);
}

void postQRLabelsPDF(RouteContext& context)
{
    auto const body = readJSONObject(context.request, Limit2MiB);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    // Without the icon the labels are still useful, just unbranded.
    std::string_view const brand = trovefoldWebFile("brand_icon.png").value_or(std::string_view());
    auto document = labels::qrLabelsDocument(
        *body, [&context] { return context.app.store().snapshot(); }, brand, std::chrono::system_clock::now());
    if (!document) {
        writeError(context.response, 400, document.error());
        return;
    }
    writeBytes(context.response, 200, std::move(document->pdf), "application/pdf", "no-store",
        { { "Content-Disposition", "attachment; filename=\"" + document->fileName + "\"" } });
}

void getItemQR(RouteContext& context)
{
    auto const state = context.app.store().snapshot();
    auto png = labels::itemQRImage(*state, context.ids.id);
    if (!png) {
        writeError(context.response, png.error().isOrWraps(ErrorKind::NotFound) ? 404 : 500, png.error());
        return;
    }
    writeBytes(context.response, 200, std::move(*png), "image/png", "private, max-age=86400");
}

} // namespace trovefold::server

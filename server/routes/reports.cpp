// reports.cpp: the inventory report and the spreadsheet export and import, over server/reports.
#include "server/routes/handlers.h"

#include <cctype>
#include <chrono>

#include "server/app/application.h"
#include "server/reports/csv_export.h"
#include "server/reports/csv_import.h"
#include "server/reports/inventory_report.h"
#include "server/routes/answers.h"

namespace trovefold::server {

namespace {

json::Value importAnswer(reports::ImportOutcome const& outcome, reports::ImportMode mode)
{
    json::Value answer = json::Value::newObject();
    answer.set("rows", json::Value::integer(static_cast<std::int64_t>(outcome.rows)));
    answer.set("created", json::Value::integer(static_cast<std::int64_t>(outcome.created)));
    answer.set("tags", json::Value::integer(static_cast<std::int64_t>(outcome.tags)));
    answer.set("errorCount", json::Value::integer(static_cast<std::int64_t>(outcome.errorCount)));
    answer.set("dryRun", mode == reports::ImportMode::DryRun);
    json::Array errors;
    errors.reserve(outcome.errors.size());
    for (auto const& error : outcome.errors) {
        json::Value entry = json::Value::newObject();
        entry.set("line", json::Value::integer(static_cast<std::int64_t>(error.line)));
        entry.set("message", json::Value(error.message));
        errors.push_back(std::move(entry));
    }
    answer.set("errors", json::Value(std::move(errors)));
    return answer;
}

// attachment with the name twice: plain ASCII for old clients, and the whole UTF-8 name (RFC 6266, RFC 5987).
std::string attachment(std::string_view fileName)
{
    std::string ascii;
    std::string encoded;
    for (char const c : fileName) {
        auto const byte = static_cast<unsigned char>(c);
        bool const plain = std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_';
        // Quotes, backslashes and control characters would end or break the header's quoted name.
        ascii += byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? c : '_';
        if (plain) {
            encoded += c;
        } else {
            constexpr char Hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += Hex[byte >> 4];
            encoded += Hex[byte & 0x0F];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

} // namespace

void postInventoryReport(RouteContext& context)
{
    auto const body = readJSONObject(context.request, Limit16KiB);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    auto const request = reports::readReportRequest(*body, context.app.preferences().load().language);
    if (!request) {
        writeError(context.response, 400, request.error());
        return;
    }
    data::WorkspaceRegistry* const workspaces = context.app.workspaces();
    std::string const workspace
        = workspaces != nullptr ? workspaces->snapshot().active.name : std::string(data::DefaultWorkspaceName);
    auto document
        = reports::inventoryReport(context.app.store(), *request, workspace, std::chrono::system_clock::now());
    if (!document) {
        writeError(context.response, document.error().isOrWraps(ErrorKind::NotFound) ? 404 : 500, document.error());
        return;
    }
    writeBytes(context.response, 200, std::move(document->pdf), "application/pdf", "no-store",
        { { "Content-Disposition", attachment(document->fileName) } });
}

void getItemsCsv(RouteContext& context)
{
    auto const state = context.app.store().snapshot();
    auto csv = reports::exportItemsCsv(*state, context.request.queryValue("rootId"));
    if (!csv) {
        writeError(context.response, csv.error().isOrWraps(ErrorKind::NotFound) ? 404 : 400, csv.error());
        return;
    }
    writeBytes(context.response, 200, std::move(*csv), "text/csv; charset=utf-8", "no-store",
        { { "Content-Disposition", attachment(reports::exportFileName(std::chrono::system_clock::now())) } });
}

void postItemsCsvImport(RouteContext& context)
{
    if (declaresMoreThan(context.request, reports::MaxImportBytes)) {
        writeErrorText(context.response, 413, reports::ImportTooLargeMessage);
        return;
    }
    auto const body = context.request.readBody(reports::MaxImportBytes + 1);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    if (body->size() > reports::MaxImportBytes) {
        writeErrorText(context.response, 413, reports::ImportTooLargeMessage);
        return;
    }
    std::string const dryRun = context.request.queryValue("dryRun");
    auto const mode = dryRun == "1" || dryRun == "true" ? reports::ImportMode::DryRun : reports::ImportMode::Apply;
    auto const outcome = reports::importItemsCsv(
        context.app.store(), context.app.deviceId(), *body, context.request.queryValue("parentId"), mode);
    if (!outcome) {
        writeError(context.response, outcome.error().isOrWraps(ErrorKind::NotFound) ? 404 : 500, outcome.error());
        return;
    }
    json::Value answer = importAnswer(*outcome, mode);
    if (mode == reports::ImportMode::Apply && outcome->errorCount > 0) {
        answer.set("error", json::Value(reports::ImportRefusedMessage));
        writeJSON(context.response, 400, answer);
        return;
    }
    if (mode == reports::ImportMode::Apply)
        markAutoSync(context.app, context.response);
    writeJSON(context.response, 200, answer);
}

} // namespace trovefold::server

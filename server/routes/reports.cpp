// reports.cpp: the inventory report and the spreadsheet export and import, over server/reports.
#include "server/routes/handlers.h"

#include <chrono>

#include "server/app/application.h"
#include "server/reports/csv_export.h"
#include "server/reports/csv_import.h"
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

} // namespace

void getItemsCsv(RouteContext& context)
{
    auto const state = context.app.store().snapshot();
    auto csv = reports::exportItemsCsv(*state, context.request.queryValue("rootId"));
    if (!csv) {
        writeError(context.response, csv.error().isOrWraps(ErrorKind::NotFound) ? 404 : 400, csv.error());
        return;
    }
    writeBytes(context.response, 200, std::move(*csv), "text/csv; charset=utf-8", "no-store",
        { { "Content-Disposition",
            "attachment; filename=\"" + reports::exportFileName(std::chrono::system_clock::now()) + "\"" } });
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
    auto const outcome = reports::importItemsCsv(context.app.store(), context.app.deviceId(), *body,
        context.request.queryValue("parentId"), mode);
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

// inventory.cpp: the inventory routes of the JSON API (items, tags, reminders, search, favourites, cost).
//
// Every handler reads and checks its input, calls one operation of the Inventory and wraps the result. Only
// after a change succeeded does a route mark the answer for automatic synchronisation.
#include "server/routes/handlers.h"

#include <string>
#include <vector>

#include "server/app/application.h"
#include "server/app/ui_preferences.h"
#include "server/core/values.h"
#include "server/inventory/inventory.h"
#include "server/routes/answers.h"

namespace trovefold::server {

namespace {

using inventory::ListOptions;

ListOptions listOptions(RouteContext& context)
{
    // Loaded at every request: a change of the sort settings takes effect on the next listing.
    UIPreferences const preferences = context.app.preferences().load();
    return ListOptions { preferences.sortMode, preferences.sortAscending, preferences.favoritesFirst };
}

json::Value wrap(std::string_view key, json::Value value)
{
    json::Value object = json::Value::newObject();
    object.set(key, std::move(value));
    return object;
}

// A body field that must be a JSON array, as texts; nullopt after answering 400 with the field's own message.
std::optional<std::vector<std::string>> listField(
    RouteContext& context, json::Value const& object, std::string_view key)
{
    json::Value const& value = object.get(key);
    if (!value.isArray()) {
        writeErrorText(context.response, 400, formatMessage("%s должно быть массивом", key));
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(value.array().size());
    for (json::Value const& element : value.array())
        texts.push_back(stringVal(element));
    return texts;
}

// Answers a write: the success status and value with the auto-sync mark, or the failure status and error.
template <typename T>
void answerChange(RouteContext& context, Result<T> const& outcome, int successStatus, int failureStatus, auto&& toJSON)
{
    if (!outcome) {
        writeError(context.response, failureStatus, outcome.error());
        return;
    }
    markAutoSync(context.app, context.response);
    if constexpr (std::is_void_v<T>)
        writeJSON(context.response, successStatus, toJSON());
    else
        writeJSON(context.response, successStatus, toJSON(*outcome));
}

} // namespace

// ---- read routes ---------------------------------------------------------------------------------------------

void getTree(RouteContext& context) { writeJSONText(context.response, 200, context.app.inventory().treeText()); }

void getCostSummary(RouteContext& context) { writeJSON(context.response, 200, context.app.inventory().costSummary()); }

void getTags(RouteContext& context)
{
    writeJSON(context.response, 200, wrap("tags", json::Value(context.app.inventory().tags())));
}

void getTagItems(RouteContext& context)
{
    auto items = context.app.inventory().tagItems(context.ids.id);
    if (!items) {
        writeError(context.response, 404, items.error());
        return;
    }
    writeJSON(context.response, 200, wrap("items", json::Value(*std::move(items))));
}

void getItems(RouteContext& context)
{
    ListOptions const options = listOptions(context);
    HttpRequest const& request = context.request;
    bool const trash = request.queryValue("deleted") == "1";
    // Levels can hold thousands of items: their text is written straight from the records.
    writeJSONText(context.response, 200,
        context.app.inventory().listingText(request.queryValue("parentId"), request.queryValue("q"), trash, options));
}

void postAdvancedSearch(RouteContext& context)
{
    auto const request = readBody(context, Limit512KiB);
    if (!request)
        return;
    writeJSONText(context.response, 200, context.app.inventory().advancedSearchText(*request));
}

void getFavorites(RouteContext& context)
{
    ListOptions const options = listOptions(context);
    writeJSON(context.response, 200, wrap("items", json::Value(context.app.inventory().favorites(options))));
}

void getReminders(RouteContext& context)
{
    json::Array items = context.app.inventory().reminders();
    std::int64_t active = 0;
    for (json::Value const& entry : items) {
        json::Value const& reminder = entry.get("reminder");
        if (reminder.isObject() && stringVal(reminder.get("status")) == "ACTIVE")
            ++active;
    }
    json::Value answer = wrap("items", json::Value(std::move(items)));
    answer.set("activeCount", json::Value::integer(active));
    writeJSON(context.response, 200, answer);
}

void getItem(RouteContext& context)
{
    ListOptions const options = listOptions(context);
    auto detail = context.app.inventory().detailSorted(context.ids.id, options);
    if (!detail) {
        writeError(context.response, 404, detail.error());
        return;
    }
    writeJSON(context.response, 200, *detail);
}

// ---- write routes --------------------------------------------------------------------------------------------

void postTag(RouteContext& context)
{
    auto const input = readBody(context, Limit64KiB);
    if (!input)
        return;
    answerChange(context, context.app.inventory().createTag(*input), 201, 400, [](json::Value const& v) { return v; });
}

void putTag(RouteContext& context)
{
    auto const input = readBody(context, Limit64KiB);
    if (!input)
        return;
    answerChange(context, context.app.inventory().updateTag(context.ids.id, *input), 200, 400,
        [](json::Value const& v) { return v; });
}

void deleteTag(RouteContext& context)
{
    answerChange(context, context.app.inventory().deleteTag(context.ids.id), 200, 400, [] { return wrap("ok", true); });
}

void postReminderAction(RouteContext& context)
{
    answerChange(context, context.app.inventory().updateReminderStatus(context.ids.id, context.ids.sub), 200, 404,
        [](json::Value const& v) { return v; });
}

void deleteReminderById(RouteContext& context)
{
    answerChange(context, context.app.inventory().deleteReminderById(context.ids.id), 200, 404,
        [] { return wrap("deleted", true); });
}

void postItem(RouteContext& context)
{
    auto const input = readBody(context, Limit2MiB);
    if (!input)
        return;
    answerChange(context, context.app.inventory().create(*input), 201, 400, [](json::Value const& v) { return v; });
}

void postMoveItems(RouteContext& context)
{
    auto const input = readBody(context, Limit256KiB);
    if (!input)
        return;
    auto const ids = listField(context, *input, "ids");
    if (!ids)
        return;
    answerChange(context, context.app.inventory().moveItems(*ids, stringVal(input->get("parentId"))), 200, 400,
        [](std::int64_t moved) { return wrap("moved", json::Value::integer(moved)); });
}

void putItem(RouteContext& context)
{
    auto const input = readBody(context, Limit2MiB);
    if (!input)
        return;
    answerChange(context, context.app.inventory().update(context.ids.id, *input), 200, 400,
        [](json::Value const& v) { return v; });
}

void deleteItem(RouteContext& context)
{
    answerChange(context, context.app.inventory().deleteItem(context.ids.id), 200, 400,
        [](std::int64_t count) { return wrap("deleted", json::Value::integer(count)); });
}

void postRestoreItem(RouteContext& context)
{
    // {"withAncestors": true} also takes the item's trashed ancestors out of the Trash; a request without a body
    // restores the branch alone, as it always did.
    bool withAncestors = false;
    if (context.request.header("Content-Length").value_or("0") != "0") {
        auto const input = readBody(context, Limit64KiB);
        if (!input)
            return;
        withAncestors = boolVal(input->get("withAncestors"));
    }
    answerChange(context, context.app.inventory().restore(context.ids.id, withAncestors), 200, 400,
        [](std::int64_t count) { return wrap("restored", json::Value::integer(count)); });
}

void putItemTags(RouteContext& context)
{
    auto const input = readBody(context, Limit64KiB);
    if (!input)
        return;
    auto const tagIds = listField(context, *input, "tagIds");
    if (!tagIds)
        return;
    answerChange(context, context.app.inventory().setItemTags(context.ids.id, *tagIds), 200, 400,
        [](json::Array const& tags) { return wrap("tags", json::Value(tags)); });
}

void putItemReminder(RouteContext& context)
{
    auto const input = readBody(context, Limit64KiB);
    if (!input)
        return;
    answerChange(context, context.app.inventory().saveReminder(context.ids.id, *input), 200, 400,
        [](json::Value const& v) { return v; });
}

void deleteItemReminder(RouteContext& context)
{
    answerChange(context, context.app.inventory().deleteReminder(context.ids.id), 200, 400,
        [] { return wrap("deleted", true); });
}

} // namespace trovefold::server

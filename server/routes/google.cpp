// google.cpp: connecting a Google account through the browser sign-in, testing, activating and forgetting it.
#include "server/routes/handlers.h"

#include <stop_token>

#include "server/app/application.h"
#include "server/app/cloud_accounts.h"
#include "server/core/values.h"
#include "server/http/hang_up_watch.h"
#include "server/routes/answers.h"

namespace trovefold::server {

void postGoogleConnect(RouteContext& context)
{
    auto body = readBody(context, Limit16KiB);
    if (!body)
        return;
    // The sign-in waits for the user's browser; it is given up as soon as the page gives up on this request.
    std::stop_source abandoned;
    HangUpWatch const watch(context.request, [&abandoned] { abandoned.request_stop(); });
    writeAccountEmail(context.response,
        CloudAccounts(context.app).connectGoogle(stringVal(body->get("language")), abandoned.get_token()));
}

void postGoogleTest(RouteContext& context)
{
    writeOKOrFailure(context.response, CloudAccounts(context.app).testGoogle());
}

void postGoogleActivate(RouteContext& context)
{
    writeOKOrFailure(context.response, CloudAccounts(context.app).activateGoogle());
}

void deleteGoogleSettings(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().clearGoogle());
}

} // namespace trovefold::server

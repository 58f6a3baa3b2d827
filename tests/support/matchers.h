// matchers.h: gmock matchers that make Result<T> checks read well and print the error text on failure.
#pragma once

#include <gmock/gmock.h>

#include "server/core/result.h"

namespace trovefold::testing {

MATCHER(IsOk, "succeeds")
{
    if (arg.has_value())
        return true;
    *result_listener << "failed: " << arg.error().text();
    return false;
}

MATCHER_P(FailsWith, kind, "fails with the given kind")
{
    if (arg.has_value()) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed: " << arg.error().text();
    return arg.error().isOrWraps(kind);
}

MATCHER_P(FailsWithText, text, "fails with the given message")
{
    if (arg.has_value()) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed: " << arg.error().text();
    return arg.error().text() == text;
}

} // namespace trovefold::testing

// running_server.cpp: the shared fixture of the process-level tests.
#include "tests/api/running_server.h"

#include <gtest/gtest.h>

#include "server/core/values.h"

namespace trovefold::testing {

RunningServer::RunningServer(ServerSetup setup) : m_process(serverBinary(), home(), m_dir / "tmp"), m_port(freePort())
{
    m_process.addEnvironment(setup.environment);
    if (setup.prepareHome)
        setup.prepareHome(home());
    // The port was free a moment ago; another test's server may take it before ours listens, and ours then ends.
    // Only then is it started again, on a fresh port.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> arguments
            = { "--port", std::to_string(m_port), "--no-browser", "--data-dir", dataDirectory().string() };
        arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());
        m_token = m_process.start(arguments, m_port);
        if (m_token || m_process.pid() > 0 || attempt == 4 || !accepts(m_port))
            break;
        m_port = freePort();
    }
}

RawResponse RunningServer::call(std::string_view method, std::string_view target, std::string_view body)
{
    if (method == "GET" || !m_token)
        return callWithoutToken(method, target, body);
    auto response = httpRequest(m_port, method, target, { { "X-Trovefold-Token", *m_token } }, body);
    EXPECT_TRUE(response.has_value()) << method << " " << target;
    return response.value_or(RawResponse {});
}

RawResponse RunningServer::callWithoutToken(std::string_view method, std::string_view target, std::string_view body)
{
    auto response = httpRequest(m_port, method, target, {}, body);
    EXPECT_TRUE(response.has_value()) << method << " " << target;
    return response.value_or(RawResponse {});
}

json::Value bodyJSON(RawResponse const& response) { return json::parse(response.body).value_or(json::Value()); }

std::string errorText(RawResponse const& response) { return stringVal(bodyJSON(response).get("error")); }

} // namespace trovefold::testing

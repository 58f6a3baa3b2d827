// private_network.h: moves the test process into a network namespace of its own, with only loopback.
#pragma once

namespace trovefold::menubar::testing {

/// The launcher's port is fixed (8765), so tests that run it must not meet another run's server on the host's
/// loopback. Call once, before any thread exists. Tries a plain network namespace (root), then one inside a
/// user namespace that maps the caller to itself; brings `lo` up. False when the system permits neither.
bool enterPrivateNetwork();

/// What enterPrivateNetwork() achieved; tests that bind the fixed port skip themselves without it.
[[nodiscard]] bool hasPrivateNetwork();

} // namespace trovefold::menubar::testing

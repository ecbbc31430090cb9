// A network namespace of the calling process's own, with its loopback up:
// the test processes and the simulated voyage bind the daemon's fixed ports
// there without meeting each other or the host.
#pragma once

namespace drav_test {

// Root unshares; anyone else gets the rights inside a user namespace.
// Returns false with errno set on failure.
bool own_network_namespace();

}  // namespace drav_test

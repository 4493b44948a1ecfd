#pragma once
// Named objects of their own for the tests and benchmarks that run the real
// program: its object names are machine-wide, and a run must never meet
// another copy (an operator's, another test run's).

#include <string>

namespace tidewell_test {

// Moves this process, and every process it starts from now on, into a user
// and mount namespace of its own with an empty tmpfs on /dev/shm. Call it
// before any thread starts. On failure, error says why.
bool PrivateShm(std::string& error);

// A /dev/shm of this process's own where one can be made; elsewhere (a
// chroot without user namespaces, or with TIDEWELL_NO_PRIVATE_SHM set, as
// such a machine behaves) the machine's, but only while no copy of Tidewell
// holds its single-instance guard. privateShm: which of the two. False, with
// the reason in error, when neither may be used.
bool OwnNamedObjects(bool& privateShm, std::string& error);

}  // namespace tidewell_test

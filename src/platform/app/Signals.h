#pragma once
// SIGTERM, SIGINT and SIGHUP delivered on the window thread.

#include <functional>

namespace platform {

// The handler runs on the window thread (from the message loop) after a
// signal arrives; signals that arrive together give one call. A closed terminal (SIGHUP) ends the program as SIGTERM
// does.
void OnTerminationSignal(std::function<void()> handler);

}  // namespace platform

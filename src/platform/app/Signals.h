#pragma once
// SIGTERM and SIGINT delivered on the window thread.

#include <functional>

namespace platform {

// The handler runs on the window thread (from the message loop) once per
// signal received.
void OnTerminationSignal(std::function<void()> handler);

}  // namespace platform

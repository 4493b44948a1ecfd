#pragma once
// Waits for whole seconds and the shell file copy; the date integers of this
// unit live in DateConversions.h.

#include <chrono>
#include <string>

namespace platform {
class TMessageTarget;
}

// Processes window messages once and sleeps 200 ms per pass; at least one
// pass, until the one-second wall clock has advanced by the seconds.
void WaitSeconds(int seconds);
inline void WaitSeconds(std::chrono::seconds wait) { WaitSeconds(static_cast<int>(wait.count())); }
// Copies one file, replacing an existing target without asking; the copy
// keeps the source's last-write time. Paths of any length are copied whole.
// True on success; nothing is reported. targetAsWritten: the caller has
// found the target's name in its directory (see platform::CopyFile).
bool ShellCopyFile(platform::TMessageTarget* owner, const std::string& source, const std::string& target, bool silent,
                   bool targetAsWritten = false);

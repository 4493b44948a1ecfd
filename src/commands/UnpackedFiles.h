#pragma once
// The files that the processing unpacked into the download directory, kept
// in a hidden file there until a later processing removes them, whatever
// their kind: the clean-up masks name only some of the kinds that archives
// hold.

#include <string>
#include <vector>

namespace UnpackedFiles {

// ".tidewell-unpacked"
extern const char* const FileName;

// Adds the bare names (not on disk at once: a lost name only leaves a file).
void Add(const std::string& dir, const std::vector<std::string>& names);
// The names listed, each once, in the order first listed.
std::vector<std::string> Listed(const std::string& dir);
// Keeps only these names listed, or removes the list when there are none.
void Keep(const std::string& dir, const std::vector<std::string>& names);

}  // namespace UnpackedFiles

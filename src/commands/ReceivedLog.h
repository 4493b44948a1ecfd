#pragma once
// The received names that are not yet processed, kept durably beside the
// downloads: a hidden file in the download directory (the directory search,
// the clean-up masks and the listing comparison skip dot files). The names
// that a listing chose are added, on disk and in one write, before the first
// of them is fetched; each is marked done once its download failed or its
// processing is over. What a killed program left listed is handled as
// unprocessed when the download directory is set again.

#include <string>
#include <vector>

namespace ReceivedLog {

// ".tidewell-received"
extern const char* const FileName;

// Whether a name may stand in a list of files of the download directory: a
// bare, visible file name (handling one deletes the file of that name).
bool IsBareName(const std::string& name);

// Adds the names and returns once they are on disk; false when they could
// not be written.
bool Add(const std::string& dir, const std::vector<std::string>& names);
bool Add(const std::string& dir, const std::string& name);
// Marks one listing of the name done (on disk later: a lost mark only leads
// to a new fetch).
void Done(const std::string& dir, const std::string& name);
// The names still listed, in the order added (a name added twice and done
// once is listed once).
std::vector<std::string> Listed(const std::string& dir);
// Rewrites the file with only the names still listed, or removes it when
// none is.
void Compact(const std::string& dir);
// Why the list cannot be read or written (the system's text), or "".
std::string Problem(const std::string& dir);

}  // namespace ReceivedLog

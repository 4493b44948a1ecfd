#pragma once
// The received names that are not yet processed, kept durably beside the
// downloads: a hidden file in the download directory (the directory search,
// the clean-up masks and the listing comparison skip dot files). A name is
// added, on disk, as its download is received, and marked done once its
// processing is over; what a killed program left listed is handled as
// unprocessed when the download directory is set again.

#include <string>
#include <vector>

namespace ReceivedLog {

// ".tidewell-received"
extern const char* const FileName;

// Adds the name and returns once it is on disk; false when it could not be
// written.
bool Add(const std::string& dir, const std::string& name);
// Marks one listing of the name done (on disk later: a lost mark only leads
// to a new fetch).
void Done(const std::string& dir, const std::string& name);
// The names still listed, in the order received (a name received twice and
// done once is listed once).
std::vector<std::string> Listed(const std::string& dir);
// Rewrites the file with only the names still listed, or removes it when
// none is.
void Compact(const std::string& dir);

}  // namespace ReceivedLog

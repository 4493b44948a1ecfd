#pragma once
// The stored column definitions of the tables of the data directory.

#include <string>

#include "platform/db/DbTypes.h"

// InsertTime, FileTime, VersionNo, FileName, InfoString; withType adds Type
// (Sat.DB, Charts.DB).
void DefineImageFields(platform::TFieldDefs& defs, bool withType);
// InsertTime, FileTime, Regio, VersionNo, FileName, InfoString.
void DefineTextFields(platform::TFieldDefs& defs);
// FileTime, Station, Dtg and the 56 element columns in record order.
void DefineStationFields(platform::TFieldDefs& defs);
// The one index of a station table: (FileTime, Station, Dtg), which serves
// every condition of the station statements (FileTime; FileTime and
// Station; all three).
void DefineStationIndexes(platform::TIndexDefs& defs, const std::string& sqlName);
// The element catalogue (never created by the system).
void DefineElementsFields(platform::TFieldDefs& defs);

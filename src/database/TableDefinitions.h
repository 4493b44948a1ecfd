#pragma once
// The stored column definitions of the tables of the data directory.

#include "platform/db/DbTypes.h"

// InsertTime, FileTime, VersionNo, FileName, InfoString; withType adds Type
// (Sat.DB, Charts.DB).
void DefineImageFields(platform::TFieldDefs& defs, bool withType);
// InsertTime, FileTime, Regio, VersionNo, FileName, InfoString.
void DefineTextFields(platform::TFieldDefs& defs);
// FileTime, Station, Dtg and the 56 element columns in record order.
void DefineStationFields(platform::TFieldDefs& defs);
// The element catalogue (never created by the system).
void DefineElementsFields(platform::TFieldDefs& defs);

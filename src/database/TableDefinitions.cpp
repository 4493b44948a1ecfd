#include "database/TableDefinitions.h"

#include "database/StationRecord.h"

using platform::TFieldDefs;
using platform::TFieldType;

void DefineImageFields(TFieldDefs& defs, bool withType) {
  defs.Clear();
  defs.Add("InsertTime", TFieldType::DateTime);
  defs.Add("FileTime", TFieldType::DateTime);
  defs.Add("VersionNo", TFieldType::Integer);
  defs.Add("FileName", TFieldType::String, 20);
  defs.Add("InfoString", TFieldType::String, 40);
  if (withType) defs.Add("Type", TFieldType::Integer);
}

void DefineTextFields(TFieldDefs& defs) {
  defs.Clear();
  defs.Add("InsertTime", TFieldType::DateTime);
  defs.Add("FileTime", TFieldType::DateTime);
  defs.Add("Regio", TFieldType::Integer);
  defs.Add("VersionNo", TFieldType::Integer);
  defs.Add("FileName", TFieldType::String, 20);
  defs.Add("InfoString", TFieldType::String, 40);
}

void DefineStationFields(TFieldDefs& defs) {
  defs.Clear();
  defs.Add("FileTime", TFieldType::DateTime);
  defs.Add("Station", TFieldType::Integer);
  defs.Add("Dtg", TFieldType::DateTime);
  for (const StationElement& e : StationElements)
    defs.Add(e.Name, e.IsFloat ? TFieldType::Float : TFieldType::Smallint);
}

void DefineStationIndexes(platform::TIndexDefs& defs, const std::string& sqlName) {
  defs.Clear();
  defs.Add(sqlName + "_FileTime_Station_Dtg", {"FileTime", "Station", "Dtg"});
}

void DefineElementsFields(TFieldDefs& defs) {
  defs.Clear();
  defs.Add("Element", TFieldType::Smallint);
  defs.Add("Name", TFieldType::String, 50);
  defs.Add("ShortName", TFieldType::String, 50);
  defs.Add("Unit", TFieldType::String, 12);
  defs.Add("MinValue", TFieldType::Float);
  defs.Add("MaxValue", TFieldType::Float);
  defs.Add("Margin", TFieldType::Float);
  defs.Add("Steps", TFieldType::Float);
  defs.Add("MinOnAx", TFieldType::Boolean);
  defs.Add("MaxOnAx", TFieldType::Boolean);
}

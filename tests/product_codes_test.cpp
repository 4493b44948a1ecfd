// Every product code through every table that knows product codes: the
// server directory of the collection, the dispatch of the processing run,
// and the table and product directory of the database module.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "collection/TBBSmodule.h"
#include "commands/ProductDispatch.h"
#include "platform/locale/Locale.h"
#include "support/DbFixture.h"

using namespace dbtest;

namespace {

using Importer = DispatchRow::Importer;

// One row of expectations, tying a two-letter code to what the collection, the dispatch and the
// database module must each hold for it. The test reaches the last two fields through the product
// type, so a wrong type shows up there as well.
struct Code {
  const char* code;
  const char* serverDir;
  bool optionalDir;
  Importer importer;
  int productType;
  const char* table;
  const char* productDir;  // below the data directory; "" for the station tables
};

// EI and EV share a table and a directory, as do the five chart codes, so only the product type
// tells the codes of such a group apart.
const Code kCodes[] = {
    {"WK", "text/", true, &TVarnholdeDbModule::ImportText, 0, "TextSrt.DB", "Text\\Forecast\\Short\\"},
    {"WL", "text/", true, &TVarnholdeDbModule::ImportText, 1, "TextLng.DB", "Text\\Forecast\\Long\\"},
    {"TK", "table/", true, &TVarnholdeDbModule::ImportStationTable, 2, "FcstSrt.DB", ""},
    {"TM", "table/", true, &TVarnholdeDbModule::ImportStationTable, 3, "FcstMid.DB", ""},
    {"TL", "table/", true, &TVarnholdeDbModule::ImportStationTable, 4, "FcstLng.DB", ""},
    {"OB", "obs/", true, &TVarnholdeDbModule::ImportStationTable, 18, "Obs.DB", ""},
    {"RN", "radarnl/", false, &TVarnholdeDbModule::ImportRadar, 24, "NlRadar.DB", "Radar\\Nl\\"},
    {"RD", "radardl/", false, &TVarnholdeDbModule::ImportRadar, 25, "DlRadar.DB", "Radar\\Dl\\"},
    {"RG", "radargb/", false, &TVarnholdeDbModule::ImportRadar, 26, "GbRadar.DB", "Radar\\Gb\\"},
    {"EI", "sat/", false, &TVarnholdeDbModule::ImportSatellite, 10, "Sat.DB", "Sat\\Europe\\"},
    {"EV", "sat/", false, &TVarnholdeDbModule::ImportSatellite, 11, "Sat.DB", "Sat\\Europe\\"},
    {"PP", "charts/", false, &TVarnholdeDbModule::ImportChart, 12, "Charts.DB", "Charts\\"},
    {"RR", "charts/", false, &TVarnholdeDbModule::ImportChart, 13, "Charts.DB", "Charts\\"},
    {"PR", "charts/", false, &TVarnholdeDbModule::ImportChart, 17, "Charts.DB", "Charts\\"},
    {"TN", "charts/", false, &TVarnholdeDbModule::ImportChart, 15, "Charts.DB", "Charts\\"},
    {"TX", "charts/", false, &TVarnholdeDbModule::ImportChart, 16, "Charts.DB", "Charts\\"},
};

class ProductCodes : public DbFixture {};

// The check runs both ways: first every code listed here is looked up in each table, then the
// tables' own codes are compared with the list, so that a code known to just one of them fails
// too.
TEST_F(ProductCodes, EveryCodeHasItsServerDirectoryDispatchTableAndProductDirectory) {
  const auto dirs = TBBSmodule::ProductDirs();
  const auto dispatch = ProductDispatch();
  for (const Code& c : kCodes) {
    SCOPED_TRACE(c.code);
    // The codes of the server directories are upper-cased before the comparison, while those of
    // the dispatch rows further down must match as they stand.
    const auto dir =
        std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return platform::UpperCase(d.code) == c.code; });
    // An assertion and not an expectation, because the lines below dereference the iterator. It
    // ends the whole test, so the codes after a missing one go unchecked.
    ASSERT_NE(dir, dirs.end()) << "no server directory";
    EXPECT_STREQ(dir->subDir, c.serverDir);
    // A directory is optional when its entry has a presence member: here the text, table and
    // observation codes, but none of the images and charts.
    EXPECT_EQ(dir->present != nullptr, c.optionalDir);
    EXPECT_STRNE(dir->label, "");

    const auto row =
        std::find_if(dispatch.begin(), dispatch.end(), [&](const auto& d) { return d.code == std::string(c.code); });
    ASSERT_NE(row, dispatch.end()) << "no dispatch row";
    EXPECT_TRUE(row->importer == c.importer);
    EXPECT_EQ(row->productType, c.productType);
    EXPECT_STRNE(row->line, "");

    // The type comes from the dispatch row, so this follows the chain of a real import: TK gives
    // type 2, and type 2 gives FcstSrt.DB.
    const TVarnholdeDbModule::TypeTable table = Module().TableOfType(row->productType);
    ASSERT_NE(table.table, nullptr) << "no table";
    EXPECT_EQ(table.table->TableName, c.table);
    // A station table must return an empty directory and not the bare data directory. For PP the
    // result is the data directory followed by Charts\.
    EXPECT_EQ(table.productDir, std::string(c.productDir).empty() ? "" : data + c.productDir);
  }

  // No table knows a code that the others miss.
  std::set<std::string> listed, inDirs, inDispatch;
  for (const Code& c : kCodes) listed.insert(c.code);
  for (const auto& d : dirs) inDirs.insert(platform::UpperCase(d.code));
  for (const auto& d : dispatch) inDispatch.insert(d.code);
  EXPECT_EQ(inDirs, listed);
  EXPECT_EQ(inDispatch, listed);
  // The sets above swallow duplicates, so the sizes are compared as well: 17 rows holding 16
  // different codes would pass the set comparison and fail here.
  EXPECT_EQ(dirs.size(), listed.size()) << "a code twice";
  EXPECT_EQ(dispatch.size(), listed.size()) << "a code twice";
}

}  // namespace

#pragma once
// The three statement shapes that every importer's routines are made of.
// Each does nothing at all when its table is not open.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/locale/DateTime.h"

class TVarnholdeDbModule;
struct InfoRecord;
class TSysInfo;

namespace statements {

struct Value {
  platform::TFieldType type = platform::TFieldType::Unknown;
  platform::TDateTime dateTime = 0;
  int32_t integer = 0;
  std::string text;
};
Value DateTimeValue(platform::TDateTime v);
Value IntegerValue(int32_t v);
Value TextValue(std::string v);

using Lines = std::vector<std::string>;
using Values = std::vector<Value>;

// Close, clear, add the lines, prepare, set the values by position.
void SetStatement(platform::TQuery* query, const Lines& lines, const Values& values);

// Insert (and any single write): the statement runs, then the table is
// flushed and pending window messages run.
void Write(TVarnholdeDbModule& module, platform::TTable* table, platform::TQuery* query, const Lines& lines,
           const Values& values);

// Select and delete: the rows are deleted by the same condition as the
// select, then the file of every selected row from productDir; flush;
// messages.
void SelectAndDelete(TVarnholdeDbModule& module, platform::TTable* table, platform::TQuery* query,
                     const Lines& selectLines, const Lines& deleteLines, const Values& values,
                     const std::string& productDir);

// Collect and delete: the FileName of every selected row is collected; then
// per name its rows are deleted by the statement that deleteByName gives,
// and its file; flush and messages once at the end.
using DeleteByName = std::function<void(const std::string& name, Lines& lines, Values& values)>;
void CollectAndDelete(TVarnholdeDbModule& module, platform::TTable* table, platform::TQuery* query,
                      const Lines& selectLines, const Values& values, const DeleteByName& deleteByName,
                      const std::string& productDir);

// The end of every import: its queries are freed and its table closed on
// every way out, and a table file that a statement found damaged is kept
// aside. Finish does it and lets a failure go to the caller; when an earlier
// failure is already on its way, the destructor does it quietly.
class ImportScope {
 public:
  ImportScope(TVarnholdeDbModule& module, platform::TTable* table, std::vector<platform::TQuery*> queries);
  ~ImportScope();
  ImportScope(const ImportScope&) = delete;
  ImportScope& operator=(const ImportScope&) = delete;
  // A statement of the import failed.
  void Failed(const platform::EDatabaseError& e);
  void Finish();

 private:
  TVarnholdeDbModule& module_;
  platform::TTable* table_;
  std::vector<platform::TQuery*> queries_;
  std::string damage_;  // why the open table's file is damaged
  bool finished_ = false;
};

// The common course of an import: the table is opened (or created), the age
// clean-up runs, the info record is read; then, under the import's failure
// handling ("General read error" with the info file's path, and the reason
// in ImportError), the record's file name is checked and withRecord runs. A
// record that is cut short, an impossible date and a file name that is not
// bare are faults of the product (no ImportRetry). The queries are freed and
// the table closed on every way out. Failures of the opening, the creation
// and the age clean-up go to the caller. With readGivesTrue the result is
// true once 80 bytes were read; withRecord may set it otherwise.
struct ImportSteps {
  std::function<void()> ageCleanup;
  std::function<void(const InfoRecord& record, bool& result)> withRecord;
  bool readGivesTrue = true;
};
bool RunImport(TVarnholdeDbModule& module, platform::TTable* table, std::vector<platform::TQuery*> queries,
               const std::string& infPath, const ImportSteps& steps);

// The system-information object whose date functions the importers use.
const TSysInfo& Sys();

// productDir + name; a failure is ignored, and a name that is not bare is
// never deleted.
void DeleteProductFile(const std::string& productDir, const std::string& name);

}  // namespace statements

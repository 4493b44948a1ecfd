/*
 * Runs the database work that the importers share: binding statements, deleting rows together with
 * their files, and the frame of an import. RunImport opens the table, runs the importer's steps
 * and turns most failures into the module's import error. An ImportScope inside it frees the
 * queries and closes the table on every way out. The helpers that change rows do nothing while the
 * table is closed, and flush it when they are through.
 */
#include "database/StatementShapes.h"

#include "database/InfoRecord.h"
#include "database/TVarnholdeDbModule.h"
#include "platform/app/Application.h"
#include "platform/files/Files.h"
#include "shell/Errorhandling.h"
#include "shell/TSysInfo.h"

using namespace platform;

namespace statements {

Value DateTimeValue(TDateTime v) {
  Value r;
  r.type = TFieldType::DateTime;
  r.dateTime = v;
  return r;
}

Value IntegerValue(int32_t v) {
  Value r;
  r.type = TFieldType::Integer;
  r.integer = v;
  return r;
}

Value TextValue(std::string v) {
  Value r;
  r.type = TFieldType::String;
  r.text = std::move(v);
  return r;
}

void SetStatement(TQuery* query, const Lines& lines, const Values& values) {
  // One query object serves many statements in turn, so the previous result is closed before the
  // text changes.
  query->Close();
  query->SQL.Clear();
  for (const std::string& line : lines) query->SQL.Add(line);
  query->Prepare();
  // Checked before binding, since values go in by position and a wrong count would shift or leave
  // out a parameter.
  if (query->ParamCount() != static_cast<int>(values.size()))
    throw EDatabaseError("Statement expects " + std::to_string(query->ParamCount()) + " parameters, got " +
                         std::to_string(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    TParam& p = query->Params(static_cast<int>(i));
    const Value& v = values[i];
    switch (v.type) {
      case TFieldType::DateTime: p.SetDateTime(v.dateTime); break;
      case TFieldType::Integer: p.SetInteger(v.integer); break;
      default: p.SetString(v.text); break;
    }
  }
}

namespace {

// Called after each change; the pending messages are handled here so that the program keeps
// responding during a long import.
void Flushed(TVarnholdeDbModule& module, TTable* table) {
  module.FlushTable(table);
  Application::ProcessMessages();
}

}  // namespace

void Write(TVarnholdeDbModule& module, TTable* table, TQuery* query, const Lines& lines, const Values& values) {
  if (!table->Active()) return;
  SetStatement(query, lines, values);
  query->ExecSQL();
  Flushed(module, table);
}

void SelectAndDelete(TVarnholdeDbModule& module, TTable* table, TQuery* query, const Lines& selectLines,
                     const Lines& deleteLines, const Values& values, const std::string& productDir) {
  if (!table->Active()) return;
  SetStatement(query, selectLines, values);
  std::vector<std::string> names;
  // The names must be read out now: setting the delete statement closes this result.
  for (query->Open(); !query->Eof(); query->Next()) names.push_back(query->FieldByName("FileName").AsString());
  // The delete gets the same values as the select, so both must have the same parameters in the
  // same order.
  SetStatement(query, deleteLines, values);
  query->ExecSQL();
  // The files go once their rows are gone: a delete that fails keeps both.
  for (const std::string& name : names) DeleteProductFile(productDir, name);
  Flushed(module, table);
}

void CollectAndDelete(TVarnholdeDbModule& module, TTable* table, TQuery* query, const Lines& selectLines,
                      const Values& values, const DeleteByName& deleteByName, const std::string& productDir) {
  if (!table->Active()) return;
  SetStatement(query, selectLines, values);
  std::vector<std::string> names;
  for (query->Open(); !query->Eof(); query->Next()) names.push_back(query->FieldByName("FileName").AsString());
  // A name may come up more than once when several rows share it. The first pass removes its rows,
  // and later ones run the same delete again.
  for (const std::string& name : names) {
    Lines lines;
    Values byName;
    deleteByName(name, lines, byName);
    SetStatement(query, lines, byName);
    query->ExecSQL();
    DeleteProductFile(productDir, name);
  }
  Flushed(module, table);
}

ImportScope::ImportScope(TVarnholdeDbModule& module, TTable* table, std::vector<TQuery*> queries)
    : module_(module), table_(table), queries_(std::move(queries)) {}

ImportScope::~ImportScope() {
  if (finished_) return;
  // Reached when an exception leaves the import. A second exception during unwinding would end the
  // program, so errors of the clean-up are dropped.
  try {
    Finish();
  } catch (...) {
  }
}

void ImportScope::Failed(const EDatabaseError& e) {
  // Only the first report of damage is kept, as the reason for setting the table aside.
  if (e.Cause == EDatabaseError::TCause::Damaged && damage_.empty()) damage_ = e.Message;
}

void ImportScope::Finish() {
  // Set first, so that a Finish that throws is not run again by the destructor.
  finished_ = true;
  std::vector<TQuery*> queries;
  queries.swap(queries_);
  for (TQuery* q : queries) module_.FreeQuery(q);
  // SQLite goes on writing into a file that was deleted or replaced.
  if (table_ && table_->Active() && table_->HasMoved()) {
    module_.ImportError = table_->TableName + " was deleted or replaced during the import";
    module_.ImportRetry = true;
  }
  // Remembered before the close: a table that never opened is not set aside here, even if damage
  // was noted.
  const bool wasOpen = table_ && table_->Active();
  module_.CloseTable(table_);
  // A file found damaged once it was open would fail every later import.
  if (wasOpen && !damage_.empty()) module_.KeepTableAside(table_, damage_);
}

namespace {

void Fault(TVarnholdeDbModule& module, const std::string& reason, bool retry) {
  module.ImportError = reason;
  module.ImportRetry = retry;
}

}  // namespace

bool RunImport(TVarnholdeDbModule& module, TTable* table, std::vector<TQuery*> queries, const std::string& infPath,
               const ImportSteps& steps) {
  ImportScope scope(module, table, std::move(queries));
  try {
    module.OpenOrCreateTable(table);
    if (steps.ageCleanup) steps.ageCleanup();
  } catch (const EDatabaseError& e) {
    scope.Failed(e);
    // A failure to open or clean up goes on to the caller, unlike failures with the record below;
    // the scope still closes everything.
    throw;
  }
  bool result = false;
  if (table->Active()) {
    try {
      InfoRecord record;
      if (record.Read(infPath)) {
        // Set before the name check and the steps, so a later failure does not take the true
        // result back.
        if (steps.readGivesTrue) result = true;
        record.CheckFileName();
        steps.withRecord(record, result);
      } else if (const int64_t size = FileSize(infPath); size >= 0) {
        // Too short to be a record; an info file that is gone is nobody's fault.
        Fault(module, infPath + ": " + std::to_string(size) + " bytes, not a whole info record", false);
      }
    } catch (const EDatabaseError& e) {
      Fault(module, table->TableName + ": " + e.Message, true);
      scope.Failed(e);
      ShowError("General read error", infPath);
    } catch (const EConvertError& e) {
      Fault(module, infPath + ": " + e.Message, false);  // an impossible date or time in the product
      ShowError("General read error", infPath);
    } catch (const EInOutError& e) {
      Fault(module, infPath + ": " + e.Message, false);  // a file name that is not bare
      ShowError("General read error", infPath);
    } catch (const std::exception& e) {
      Fault(module, e.what(), true);
      ShowError("General read error", infPath);
    }
  }
  // Outside the try block, so an error while closing reaches the caller.
  scope.Finish();
  return result;
}

const TSysInfo& Sys() {
  if (!SysInfo) throw Exception("System information not available");
  return *SysInfo;
}

void DeleteProductFile(const std::string& productDir, const std::string& name) {
  // The name comes from a stored row and is joined to a path, so one with a directory part, or an
  // empty one, deletes nothing.
  if (!IsBareFileName(name)) return;
  Trace(productDir + name, 30);
  DeleteFile(productDir + name);
}

}  // namespace statements

#pragma once
// What the processing run does with the info file of each product code: the
// line it logs, the importer it calls and the product type it passes.

#include <span>
#include <string>

class TVarnholdeDbModule;

struct DispatchRow {
  using Importer = bool (TVarnholdeDbModule::*)(const std::string& infPath, const std::string& srcDir, int productType);
  const char* code;  // upper case
  const char* line;
  Importer importer;
  int productType;
};

// One row per product code.
std::span<const DispatchRow> ProductDispatch();

/*
 * Finds rows of the platform's system call table by name and swaps the pointers in them;
 * SystemCallAt reads the same rows at each call, so a change holds from the next call on.
 */
#include "platform/system_call_table.h"

#include <algorithm>

namespace psrl::platform {
namespace {

// A linear search that gives a pointer into the table itself, not a copy, so SetSystemCall's write
// through it changes the row in use.
SystemCallRow* Find(std::string_view name) {
  const std::span<SystemCallRow> table = SystemCallTable();
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const SystemCallRow& each) { return each.name == name; });
  return row == table.end() ? nullptr : &*row;
}

}  // namespace

bool SetSystemCall(std::string_view name, AnySystemCall replacement) {
  SystemCallRow* const row = Find(name);
  if (row == nullptr) return false;
  row->current = replacement != nullptr ? replacement : row->original;
  return true;
}

AnySystemCall GetSystemCall(std::string_view name) {
  const SystemCallRow* const row = Find(name);
  return row == nullptr ? nullptr : row->current;
}

AnySystemCall DefaultSystemCall(std::string_view name) {
  const SystemCallRow* const row = Find(name);
  return row == nullptr ? nullptr : row->original;
}

// The views are the rows' own names: no characters are copied.
std::vector<std::string_view> SystemCallNames() {
  std::vector<std::string_view> names;
  for (const SystemCallRow& row : SystemCallTable()) names.push_back(row.name);
  return names;
}

void RestoreSystemCalls() {
  for (SystemCallRow& row : SystemCallTable()) row.current = row.original;
}

}  // namespace psrl::platform

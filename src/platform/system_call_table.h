// The OS calls of a platform's file layer, gathered in one table per platform in the manner
// of SQLite's aSyscall[]: a row per call holds its name, the pointer in use and the
// platform's own. The file layer calls only through the table; tests replace a call by
// its name (to make it fail) and restore it. Each platform lists its calls once, in
// posix/system_calls.h or win32/system_calls.h.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace psrl::platform {

// Any row's pointer, its type erased; a row's typed accessor gives it its type back.
using AnySystemCall = void (*)();

struct SystemCallRow {
  std::string_view name;
  AnySystemCall current;
  AnySystemCall original;  // the platform's own call
};

// The rows of this platform's table, in the order of its list. Defined per platform.
std::span<SystemCallRow> SystemCallTable();

// Replaces the call named `name` with `replacement`, which must have the row's type; a
// null `replacement` puts the platform's own call back. False when no call has that name.
// Not for use while file operations run on other threads.
bool SetSystemCall(std::string_view name, AnySystemCall replacement);
// The pointer in use and the platform's own; null when no call has that name.
AnySystemCall GetSystemCall(std::string_view name);
AnySystemCall DefaultSystemCall(std::string_view name);
// Every call of the table, in its order.
std::vector<std::string_view> SystemCallNames();
// Puts every platform call back.
void RestoreSystemCalls();

template <typename Function>
AnySystemCall EraseSystemCall(Function function) {
  return reinterpret_cast<AnySystemCall>(function);
}

// The typed call behind row `Index`, whose pointer type is `Function`: Call has exactly the
// parameters of the OS call, so that arguments convert at the call site as they would for
// the OS call itself.
template <size_t Index, typename Function>
struct SystemCallAt;

template <size_t Index, typename Result, typename... Parameters>
struct SystemCallAt<Index, Result (*)(Parameters...)> {
  using Function = Result (*)(Parameters...);
  static Function Current() { return reinterpret_cast<Function>(SystemCallTable()[Index].current); }
  static Function Original() {
    return reinterpret_cast<Function>(SystemCallTable()[Index].original);
  }
  static Result Call(Parameters... arguments) { return Current()(arguments...); }
};

}  // namespace psrl::platform

/*
 * Decides, for each intercepted system call, whether it passes, fails or is shortened, and counts
 * what happened. A scope object fills one shared state and then installs the replacement calls;
 * these ask Strike for a verdict, and the scope reads the counters back for the test.
 * ForEachFailurePoint repeats a test's run with the fault one call later each time, and the tally
 * sums the points so reached.
 */
#include "support/system_call_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/system_call_table.h"
#include "support/system_call_faults_platform.h"

namespace psrl::testing {
namespace {

// A run that still reaches its fault after this many points is taken to loop forever.
constexpr int kMaxFailurePoints = 10000;

// `faults`, `rows`, `matched` and `reached` run in parallel, one element per fault, while `calls`
// is indexed by table row.
struct InjectionState {
  std::vector<SystemCallFault> faults;
  std::vector<size_t> rows;  // per fault, its row in the table
  std::vector<int> matched;  // matching calls so far, per fault
  std::vector<bool> reached;
  std::vector<int> calls;  // per row
};
InjectionState state;
bool installed = false;

// An unknown name gives the number of rows, one past the last valid row, which callers must check
// for.
size_t RowOf(std::string_view name) {
  const std::vector<std::string_view> names = platform::SystemCallNames();
  const auto found = std::find(names.begin(), names.end(), name);
  return static_cast<size_t>(found - names.begin());
}

}  // namespace

namespace faults {

Verdict Strike(size_t row, int& error, std::string_view path, unsigned openFlags,
               unsigned disposition) {
  // Counted before any filter, so CallsOf also includes calls that match no fault.
  ++state.calls[row];
  Verdict verdict = Verdict::kPass;
  for (size_t i = 0; i < state.faults.size(); ++i) {
    const SystemCallFault& fault = state.faults[i];
    // All the required bits must be present in the call's flags; 0 requires none and so accepts
    // every call.
    if (state.rows[i] != row || (openFlags & fault.requiredOpenFlags) != fault.requiredOpenFlags ||
        (fault.creationDisposition != 0 && disposition != fault.creationDisposition) ||
        (!fault.pathEnding.empty() && !path.ends_with(fault.pathEnding))) {
      continue;
    }
    // Each fault keeps its own count, even after another has struck. With nth = 3, kOnce strikes
    // at count 3 alone and kFromThenOn at 3, 4, 5 and so on.
    const int count = ++state.matched[i];
    const bool strikes = count == fault.nth ||
                         (fault.persistence == FaultPersistence::kFromThenOn && count > fault.nth);
    if (!strikes) {
      continue;
    }
    state.reached[i] = true;
    // Failing outranks shortening whatever the order of the faults, and when several fail the same
    // call the last one's error is reported.
    if (!fault.shortTransfer) {
      error = fault.error != 0 ? fault.error : InputOutputError();
      verdict = Verdict::kFail;
    } else if (verdict == Verdict::kPass) {
      verdict = Verdict::kShorten;
    }
  }
  return verdict;
}

}  // namespace faults

std::vector<std::string> SystemCallsToFail() {
  std::vector<std::string> names;
  for (const std::string_view name : platform::SystemCallNames()) names.emplace_back(name);
  return names;
}

std::string Describe(const SystemCallFault& fault) {
  std::string text = fault.call;
  text += ' ';
  text += fault.shortTransfer
              ? std::string("short")
              : faults::ErrorName(fault.error != 0 ? fault.error : faults::InputOutputError());
  text += fault.persistence == FaultPersistence::kOnce ? " once" : " from then on";
  return text;
}

ScopedSystemCallFaults::ScopedSystemCallFaults(std::vector<SystemCallFault> faults) {
  const size_t count = faults.size();
  std::vector<size_t> rows;
  for (const SystemCallFault& fault : faults) {
    rows.push_back(RowOf(fault.call));
    if (rows.back() == platform::SystemCallNames().size()) {
      ADD_FAILURE() << "no system call named " << fault.call;
    }
  }
  // The state must be complete before the calls are installed, because Strike indexes `calls` by
  // row from the first intercepted call.
  state = {.faults = std::move(faults),
           .rows = std::move(rows),
           .matched = std::vector<int>(count, 0),
           .reached = std::vector<bool>(count, false),
           .calls = std::vector<int>(platform::SystemCallNames().size(), 0)};
  if (installed) ADD_FAILURE() << "faults are already installed";
  installed = true;
  faults::InstallFaultyCalls();
}

ScopedSystemCallFaults::~ScopedSystemCallFaults() {
  platform::RestoreSystemCalls();
  installed = false;
}

bool ScopedSystemCallFaults::Reached(size_t index) const {
  return index < state.reached.size() && state.reached[index];
}

int ScopedSystemCallFaults::CallsOf(std::string_view call) const {
  const size_t row = RowOf(call);
  EXPECT_LT(row, state.calls.size()) << "no system call named " << call;
  return row < state.calls.size() ? state.calls[row] : 0;
}

int ForEachFailurePoint(SystemCallFault fault,
                        const std::function<bool(const SystemCallFault& fault)>& run) {
  for (int nth = 1; nth <= kMaxFailurePoints; ++nth) {
    fault.nth = nth;
    SCOPED_TRACE(Describe(fault) + " at call " + std::to_string(nth));
    // A run that misses its fault ends the search: if points 1 to 4 are reached and 5 is not, the
    // result is 4.
    if (!run(fault)) {
      return nth - 1;
    }
    // A fatal failure would probably repeat at the later points, so the loop stops here and counts
    // this point as reached.
    if (::testing::Test::HasFatalFailure()) {
      return nth;
    }
  }
  ADD_FAILURE() << Describe(fault) << ": still reached after " << kMaxFailurePoints << " points";
  return kMaxFailurePoints;
}

void FailurePointTally::Add(const SystemCallFault& fault, int points) {
  byCall_[fault.call].emplace_back(Describe(fault), points);
}

void FailurePointTally::Print(const std::string& title) const {
  std::string text = "Failure points reached, " + title + ":\n";
  for (const auto& [call, faults] : byCall_) {
    int total = 0;
    std::string detail;
    for (const auto& [name, points] : faults) {
      total += points;
      // Drops the call's name, which already heads the line: "write ENOSPC once" leaves "ENOSPC
      // once".
      detail += (detail.empty() ? "" : ", ") + name.substr(name.find(' ') + 1) + " " +
                std::to_string(points);
    }
    text.append("  ").append(call).append(": ").append(std::to_string(total));
    text.append(" (").append(detail).append(")\n");
    std::string property = "failure_points " + title;
    property.append(" ").append(call);
    // GoogleTest writes a property's key into its XML report as a name, which cannot hold spaces.
    std::replace(property.begin(), property.end(), ' ', '_');
    ::testing::Test::RecordProperty(property, total);
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace psrl::testing

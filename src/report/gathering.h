// The first phase of a report: every finished session of the store folded into the
// run's per-game, per-user tallies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/aggregate.h"

namespace psrl {

struct GatheringOutcome {
  uint32_t sessionsMerged = 0;
  uint32_t liveSessionsSkipped = 0;   // sections of groups with a live name
  uint32_t twinSessionsDeferred = 0;  // later sections of a merged name, left for later calls
};

// Merges the finished sessions among `sectionNames` (in that order) from `store` into
// `table`. Names that the profile functions take for one section (platform
// ProfileNameKey) are one group: the profile functions read and delete only its first
// section, so the group is merged once, under its first name, and its other sections
// wait for later calls. A group with any name whose event is open is left alone: that
// session is still running, and reads or a removal by any name of the group could reach
// it. Sessions with user id 0 count as `defaultUserId`'s. The names of merged sessions
// move into their aggregates.
GatheringOutcome GatherSessions(const std::u16string& store,
                                std::vector<std::u16string> sectionNames, int32_t defaultUserId,
                                AggregateTable& table);

// GatherSessions in passes, so that the tallies held at once stay within a budget however
// many a store folds into: a store with a tally per session would otherwise hold several
// times its own size in tallies. Each pass merges the chosen sessions that no earlier pass
// took; while the tallies' estimated size is over the budget, those last in key order are
// dropped, and sessions whose keys come at or after the first dropped one are left for
// the next pass. So each pass's table holds whole tallies, each after those of the passes
// before in key order, and the passes' tables one after another are the table of
// GatherSessions. The sessions are read again at each pass (those not taken yet), from the
// store as it was, since nothing is deleted before the passes end.
//
// Dropping alone would read every session left at every pass. So a first pass over many
// sessions also samples their keys; if it overflows, it stops folding, and the sample cuts
// the keys left into ranges of about a pass each: the next pass notes each session's range
// as it reads them all, and each later pass reads only the sessions of its range.
class SessionGathering {
 public:
  // Groups the names and picks the sessions to read, as GatherSessions does. The names of
  // a pass's sessions move into its tallies (GameAggregate::sectionNames); later passes
  // read only the sessions left, whose names stay in the list.
  SessionGathering(const std::u16string& store, std::vector<std::u16string>& sectionNames,
                   int32_t defaultUserId);

  // The next pass into the empty `table`, keeping at least one tally whatever `budget`
  // (bytes) says. False, with the table empty, when no session was left to take.
  bool NextPass(AggregateTable& table, size_t budget);

  const GatheringOutcome& outcome() const { return outcome_; }

 private:
  static constexpr size_t kSampledKeys = 4096;
  static constexpr size_t kMaxRanges = UINT16_MAX;
  // Cuts the keys left after a first pass that held `tallies` into ranges of about what a
  // pass holds, from the first pass's sample of keys.
  void MakeRanges(size_t tallies);

  const std::u16string& store_;
  std::vector<std::u16string>& sectionNames_;
  int32_t defaultUserId_;
  std::vector<uint32_t> chosen_;  // positions in sectionNames_ of the sessions to read
  std::vector<uint8_t> taken_;    // by position: 1 when merged by an earlier pass
  std::u16string lowestKey_;      // every key below it was taken by an earlier pass
  size_t passes_ = 0;
  // When a first pass could not hold every tally, the keys left are cut into ranges, each
  // gathered by passes that read only its sessions: bounds_[i] ends range i (the last
  // range has no end), range_ holds each session's range (by position), and current_ is
  // the range of the next pass. A range that overflows its pass takes more passes.
  std::vector<std::u16string> sample_;
  std::vector<std::u16string> bounds_;
  std::vector<uint16_t> range_;
  size_t current_ = 0;
  GatheringOutcome outcome_;
};

// The budget of a pass of a report, in bytes of tallies: a store whose sessions fold into
// a few thousand tallies takes one pass, one with a tally per session holds at most this
// much more than its own bytes and its parsed sections and names.
inline constexpr size_t kTallyBudget = size_t{64} << 20;

}  // namespace psrl

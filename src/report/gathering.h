// The first phase of a report: every finished session of the store folded into the
// run's per-game, per-user tallies.
#pragma once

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

}  // namespace psrl

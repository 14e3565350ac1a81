#include "report/gathering.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "files/session_store.h"
#include "platform/platform.h"

namespace psrl {
namespace {

bool IsPlaceholderName(const std::u16string& gameName) {
  return gameName.starts_with(kPlaceholderGameNamePrefix);
}

GameAggregate StartAggregate(const std::u16string& store, const std::u16string& sectionName,
                             SessionRecord&& session, int32_t userId) {
  GameAggregate aggregate;
  aggregate.userId = userId;
  aggregate.gameName = ReadGameName(store, sectionName);
  aggregate.gameModuleName = std::move(session.gameModuleName);
  aggregate.gameFullPath = std::move(session.gameFullPath);
  aggregate.startTime = std::move(session.startTime);
  aggregate.totalTime = session.gamingTime;
  aggregate.timeWithoutIG = session.activationFlag ? 0 : session.gamingTime;
  aggregate.sessionCount = 1;
  aggregate.sessionsWithoutIG = session.activationFlag ? 0 : 1;
  aggregate.errorSessions = session.errorCode != 0 ? 1 : 0;
  return aggregate;
}

// Path, module and user stay those of the session that started the aggregate.
void MergeInto(GameAggregate& aggregate, const std::u16string& store,
               const std::u16string& sectionName, SessionRecord&& session) {
  if (IsPlaceholderName(aggregate.gameName)) {
    aggregate.gameName = ReadGameName(store, sectionName);
  }
  if (CompareText(aggregate.startTime, session.startTime) > 0) {
    aggregate.startTime = std::move(session.startTime);
  }
  aggregate.totalTime += session.gamingTime;
  if (!session.activationFlag) aggregate.timeWithoutIG += session.gamingTime;
  aggregate.sessionCount += 1;
  if (!session.activationFlag) aggregate.sessionsWithoutIG += 1;
  if (session.errorCode != 0) aggregate.errorSessions += 1;
}

// Sections whose names the profile functions take for one section: the first name of
// each group (in list order) leads it, and each name links to the next name of its group.
struct NameGroups {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> leader;
  std::vector<uint32_t> next;
};

// Grouped by sorting the names' keys, which no choice of names can slow down.
NameGroups GroupNames(const std::vector<std::u16string>& sectionNames) {
  const auto count = static_cast<uint32_t>(sectionNames.size());
  std::vector<std::u16string> keys;
  keys.reserve(count);
  for (const auto& name : sectionNames) {
    keys.push_back(platform::ProfileNameKey(name.c_str()));
  }
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0U);
  // Stable: within a group the names keep their list order.
  std::stable_sort(order.begin(), order.end(),
                   [&keys](uint32_t a, uint32_t b) { return CompareText(keys[a], keys[b]) < 0; });
  NameGroups groups{std::vector<uint32_t>(count), std::vector<uint32_t>(count, NameGroups::kNone)};
  for (uint32_t at = 0; at < count; ++at) {
    const uint32_t index = order[at];
    const bool joinsPrevious = at > 0 && keys[order[at - 1]] == keys[index];
    groups.leader[index] = joinsPrevious ? groups.leader[order[at - 1]] : index;
    if (joinsPrevious) groups.next[order[at - 1]] = index;
  }
  return groups;
}

}  // namespace

GatheringOutcome GatherSessions(const std::u16string& store,
                                std::vector<std::u16string> sectionNames, int32_t defaultUserId,
                                AggregateTable& table) {
  GatheringOutcome outcome;
  const NameGroups groups = GroupNames(sectionNames);
  for (uint32_t index = 0; index < sectionNames.size(); ++index) {
    if (groups.leader[index] != index) {
      continue;  // its group is handled at its first name
    }
    // Reads and the removal reach the first section of the group whichever name they use,
    // so the group is taken once, and left alone while any of its names is live.
    uint32_t members = 0;
    bool live = false;
    for (uint32_t member = index; member != NameGroups::kNone; member = groups.next[member]) {
      ++members;
      live = live || IsSessionLive(sectionNames[member]);
    }
    if (live) {
      outcome.liveSessionsSkipped += members;
      continue;
    }
    outcome.twinSessionsDeferred += members - 1;
    std::u16string& sectionName = sectionNames[index];
    SessionRecord session = ReadSession(store, sectionName);
    const int32_t userId = session.userId != 0 ? session.userId : defaultUserId;
    auto key = MakeAggregateKey(session.gameFullPath, session.gameModuleName, userId);
    // One lookup; its position serves the insertion when the key is new.
    auto found = table.lower_bound(key);
    if (found == table.end() || CompareText(found->first, key) != 0) {
      found = table.emplace_hint(found, std::move(key),
                                 StartAggregate(store, sectionName, std::move(session), userId));
    } else {
      MergeInto(found->second, store, sectionName, std::move(session));
    }
    found->second.sectionNames.push_back(std::move(sectionName));
    ++outcome.sessionsMerged;
  }
  return outcome;
}

}  // namespace psrl

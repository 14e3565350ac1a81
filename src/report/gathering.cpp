#include "report/gathering.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "files/session_store.h"
#include "platform/fnv1a.h"
#include "platform/platform.h"

namespace psrl {
namespace {

bool IsPlaceholderName(const std::u16string& gameName) {
  return gameName.starts_with(kPlaceholderGameNamePrefix);
}

// The session's values are copied: `session` is read into again for the next one. The
// game name comes later (NameTheSessions).
GameAggregate StartAggregate(const SessionRecord& session, int32_t userId) {
  GameAggregate aggregate;
  aggregate.userId = userId;
  aggregate.gameModuleName = session.gameModuleName;
  aggregate.gameFullPath = session.gameFullPath;
  aggregate.startTime = session.startTime;
  aggregate.totalTime = session.gamingTime;
  aggregate.timeWithoutIG = session.activationFlag ? 0 : session.gamingTime;
  aggregate.sessionCount = 1;
  aggregate.sessionsWithoutIG = session.activationFlag ? 0 : 1;
  aggregate.errorSessions = session.errorCode != 0 ? 1 : 0;
  return aggregate;
}

// Path, module and user stay those of the session that started the aggregate.
void MergeInto(GameAggregate& aggregate, const SessionRecord& session) {
  if (CompareText(aggregate.startTime, session.startTime) > 0) {
    aggregate.startTime = session.startTime;
  }
  aggregate.totalTime += session.gamingTime;
  if (!session.activationFlag) aggregate.timeWithoutIG += session.gamingTime;
  aggregate.sessionCount += 1;
  if (!session.activationFlag) aggregate.sessionsWithoutIG += 1;
  if (session.errorCode != 0) aggregate.errorSessions += 1;
}

// Gives each aggregate the names of the sessions merged into it since it last had them
// (their positions in `sectionNames`, which they move out of), in the order they were
// merged, and its game name: that of its first session, replaced by each later one's
// while it is a placeholder. Read once the sessions are all merged, since the store
// cannot be read while they are.
void NameTheSessions(const std::u16string& store, std::vector<std::u16string>& sectionNames,
                     AggregateTable& table) {
  for (auto& [key, aggregate] : table) {
    const size_t named = aggregate.sectionNames.size();
    aggregate.sectionNames.reserve(aggregate.sectionPositions.size());
    for (size_t at = named; at < aggregate.sectionPositions.size(); ++at) {
      std::u16string& sectionName = sectionNames[aggregate.sectionPositions[at]];
      if (aggregate.sectionNames.empty() || IsPlaceholderName(aggregate.gameName)) {
        aggregate.gameName = ReadGameName(store, sectionName);
      }
      aggregate.sectionNames.push_back(std::move(sectionName));
    }
  }
}

// Sections whose names the profile functions take for one section: the first name of
// each group (in list order) leads it, and each name links to the next name of its group.
struct NameGroups {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> leader;
  std::vector<uint32_t> next;
};

// The names' keys laid end to end: a store may list 100,000 names, and one string each
// would cost an allocation and some 50 bytes more per name.
class NameKeys {
 public:
  explicit NameKeys(const std::vector<std::u16string>& sectionNames) {
    size_t length = 0;
    for (const auto& name : sectionNames) length += name.size();
    text_.reserve(length);  // keys are about as long as their names
    ends_.reserve(sectionNames.size());
    for (const auto& name : sectionNames) {
      text_.append(platform::ProfileNameKey(name.c_str()));
      ends_.push_back(static_cast<uint32_t>(text_.size()));
    }
  }
  std::u16string_view operator[](uint32_t index) const {
    const uint32_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(text_).substr(begin, ends_[index] - begin);
  }

 private:
  std::u16string text_;
  std::vector<uint32_t> ends_;
};

// Grouped by sorting the names' keys, which no choice of names can slow down beyond
// comparing keys. Session names share a long prefix, so the keys are ordered by their
// digests first and compared as text only where the digests are equal.
NameGroups GroupNames(const std::vector<std::u16string>& sectionNames) {
  const auto count = static_cast<uint32_t>(sectionNames.size());
  const NameKeys keys(sectionNames);
  struct Entry {
    uint64_t digest;
    uint32_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    // A quick first comparison: names crafted to share a digest only fall back to
    // comparing their keys.
    entries.push_back({platform::Fnv1a64(keys[index]), index});
  }
  // Within a group the names keep their list order: the index breaks ties.
  const auto before = [&keys](const Entry& a, const Entry& b) {
    if (a.digest != b.digest) return a.digest < b.digest;
    const int order = CompareText(keys[a.index], keys[b.index]);
    return order != 0 ? order < 0 : a.index < b.index;
  };
  // Sorted in two steps, as one sort would sort them: into buckets by the digest's top
  // bits (one pass, about one name per bucket), then each bucket of several names.
  const int bucketBits = std::max(1, static_cast<int>(std::bit_width(count)));
  const auto bucketOf = [bucketBits](const Entry& entry) {
    return static_cast<size_t>(entry.digest >> (64 - bucketBits));
  };
  std::vector<uint32_t> bucketEnds((size_t{1} << bucketBits) + 1, 0);
  for (const Entry& entry : entries) ++bucketEnds[bucketOf(entry) + 1];
  for (size_t bucket = 1; bucket < bucketEnds.size(); ++bucket) {
    bucketEnds[bucket] += bucketEnds[bucket - 1];
  }
  std::vector<Entry> sorted(entries.size());
  for (const Entry& entry : entries) sorted[bucketEnds[bucketOf(entry)]++] = entry;
  entries = std::move(sorted);
  // bucketEnds[b] now ends bucket b.
  for (size_t bucket = 0, begin = 0; bucket + 1 < bucketEnds.size(); ++bucket) {
    const size_t end = bucketEnds[bucket];
    if (end - begin > 1) {
      std::sort(entries.begin() + static_cast<ptrdiff_t>(begin),
                entries.begin() + static_cast<ptrdiff_t>(end), before);
    }
    begin = end;
  }
  NameGroups groups{std::vector<uint32_t>(count), std::vector<uint32_t>(count, NameGroups::kNone)};
  for (uint32_t at = 0; at < count; ++at) {
    const uint32_t index = entries[at].index;
    const uint32_t previous = at > 0 ? entries[at - 1].index : NameGroups::kNone;
    // Different digests are different keys, without reading the keys' text.
    const bool joinsPrevious = previous != NameGroups::kNone &&
                               entries[at - 1].digest == entries[at].digest &&
                               keys[previous] == keys[index];
    groups.leader[index] = joinsPrevious ? groups.leader[previous] : index;
    if (joinsPrevious) groups.next[previous] = index;
  }
  return groups;
}

// A direct-mapped cache in front of the table, by a digest of the key: a store of 100,000
// sessions folds into a few hundred tallies, and a lookup in the ordered table compares
// key after key through the long prefix that the games' folders share. A miss, or keys
// that share a slot (by chance or by craft), costs the table's own lookup and no more.
class RecentAggregates {
 public:
  explicit RecentAggregates(AggregateTable& table) : table_(table) { slots_.fill(table.end()); }

  // The entry of `key`; `added` tells whether `start()` made it just now.
  template <typename Start>
  AggregateTable::iterator FindOrAdd(const std::u16string& key, bool& added, Start&& start) {
    AggregateTable::iterator& slot = slots_[SlotOf(key)];
    added = false;
    if (slot != table_.end() && CompareText(slot->first, key) == 0) {
      return slot;
    }
    // One lookup; its position serves the insertion when the key is new.
    auto found = table_.lower_bound(key);
    if (found == table_.end() || CompareText(found->first, key) != 0) {
      found = table_.emplace_hint(found, key, start());
      added = true;
    }
    slot = found;
    return found;
  }

 private:
  static constexpr int kSlotBits = 10;

  static size_t SlotOf(std::u16string_view key) {
    // The key's length and its last units tell the tallies of one store apart well
    // enough: they end in the module's name and the user's number.
    uint64_t digest = key.size();
    const size_t tail = std::min<size_t>(key.size(), 12);
    for (size_t at = key.size() - tail; at < key.size(); ++at) {
      digest = (digest ^ key[at]) * 0x9E3779B97F4A7C15ULL;
    }
    return static_cast<size_t>(digest >> (64 - kSlotBits));
  }

  AggregateTable& table_;
  std::array<AggregateTable::iterator, size_t{1} << kSlotBits> slots_;
};

}  // namespace

GatheringOutcome GatherSessions(const std::u16string& store,
                                std::vector<std::u16string> sectionNames, int32_t defaultUserId,
                                AggregateTable& table) {
  GatheringOutcome outcome;
  const NameGroups groups = GroupNames(sectionNames);
  // The sections to read: reads and the removal reach the first section of a group
  // whichever name they use, so each group is taken once, at its first name, and left
  // alone while any of its names is live.
  std::vector<uint32_t> chosen;
  std::vector<const char16_t*> chosenNames;
  for (uint32_t index = 0; index < sectionNames.size(); ++index) {
    if (groups.leader[index] != index) {
      continue;  // its group is handled at its first name
    }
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
    chosen.push_back(index);
    chosenNames.push_back(sectionNames[index].c_str());
  }
  // Read in file order, each session folded into its aggregate as it comes. Sessions
  // that a failed read left unread are not merged: they stay for a later call.
  std::u16string key;
  RecentAggregates recent(table);
  ReadSessions(store, chosenNames, [&](size_t at, const SessionRecord& session) {
    const int32_t userId = session.userId != 0 ? session.userId : defaultUserId;
    MakeAggregateKey(session.gameFullPath, session.gameModuleName, userId, key);
    bool added = false;
    const auto found =
        recent.FindOrAdd(key, added, [&] { return StartAggregate(session, userId); });
    if (!added) {
      MergeInto(found->second, session);
    }
    found->second.sectionPositions.push_back(chosen[at]);
    ++outcome.sessionsMerged;
    return true;
  });
  NameTheSessions(store, sectionNames, table);
  return outcome;
}

}  // namespace psrl

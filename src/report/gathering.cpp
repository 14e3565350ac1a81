#include "report/gathering.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

#include "files/profile_functions.h"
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
      text_.append(files::ProfileNameKey(name.c_str()));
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

  // After entries were erased from the table: nothing cached is used again.
  void Forget() { slots_.fill(table_.end()); }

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

// About what a tally takes in memory, only for the budget of a pass: the table's node,
// the text of its key and of its strings (the path and module make up the key, the game
// name, read later, is taken as long as they are), and per merged session its position
// and its name's place in the tally. Counted from the key alone, so that a tally dropped
// gives back what it was counted at.
constexpr size_t kTallyBytes = sizeof(AggregateTable::value_type) + 128;
constexpr size_t kSessionBytes = sizeof(uint32_t) + sizeof(std::u16string) + 8;
// A tally of a game in a folder of some 50 characters: stores with more sessions than the
// budget holds of these are sampled in their first pass.
constexpr size_t kTypicalTallyBytes = 512;

size_t TallyBytes(const std::u16string& key, size_t sessions) {
  return kTallyBytes + 3 * key.size() * sizeof(char16_t) + sessions * kSessionBytes;
}

}  // namespace

GatheringOutcome GatherSessions(const std::u16string& store,
                                std::vector<std::u16string> sectionNames, int32_t defaultUserId,
                                AggregateTable& table) {
  SessionGathering gathering(store, sectionNames, defaultUserId);
  gathering.NextPass(table, SIZE_MAX);
  return gathering.outcome();
}

SessionGathering::SessionGathering(const std::u16string& store,
                                   std::vector<std::u16string>& sectionNames, int32_t defaultUserId)
    : store_(store), sectionNames_(sectionNames), defaultUserId_(defaultUserId) {
  const NameGroups groups = GroupNames(sectionNames);
  // The sections to read: reads and the removal reach the first section of a group
  // whichever name they use, so each group is taken once, at its first name, and left
  // alone while any of its names is live.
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
      outcome_.liveSessionsSkipped += members;
      continue;
    }
    outcome_.twinSessionsDeferred += members - 1;
    chosen_.push_back(index);
  }
  taken_.assign(sectionNames.size(), 0);
}

bool SessionGathering::NextPass(AggregateTable& table, size_t budget) {
  for (;;) {
    // The sessions of this pass: those not taken, of the current key range once the ranges
    // are known. The pass that makes the ranges reads every session left, to sort them out.
    const bool sortingOut = !bounds_.empty() && range_.empty();
    if (sortingOut) {
      range_.assign(sectionNames_.size(), 0);
    }
    std::vector<uint32_t> left;  // after the first pass
    std::vector<const char16_t*> readingNames;
    if (passes_ == 0) {
      readingNames.reserve(chosen_.size());
      for (const uint32_t position : chosen_) {
        readingNames.push_back(sectionNames_[position].c_str());
      }
    } else {
      for (const uint32_t position : chosen_) {
        if (taken_[position] == 0 &&
            (bounds_.empty() || sortingOut || range_[position] == current_)) {
          left.push_back(position);
          readingNames.push_back(sectionNames_[position].c_str());
        }
      }
    }
    const std::span<const uint32_t> reading = passes_ == 0 ? chosen_ : left;
    if (reading.empty()) {
      if (bounds_.empty() || current_ >= bounds_.size()) {
        return false;
      }
      lowestKey_ = bounds_[current_++];  // an empty range
      continue;
    }
    // A sample of the keys of the first pass, in case it cannot hold them all: ranges of
    // keys for the passes after it. Only where the store has sessions enough to overflow.
    const bool sampling =
        passes_ == 0 && budget != SIZE_MAX && reading.size() > budget / kTypicalTallyBytes;
    const size_t sampleStep = std::max<size_t>(1, reading.size() / kSampledKeys);
    passes_ += 1;

    // Read in file order, each session folded into its aggregate as it comes. Sessions
    // that a failed read left unread are not merged: they stay for a later call.
    std::u16string key;
    std::optional<std::u16string> firstLeft;  // keys from here on wait for the next pass
    // Whether some keys are not for this pass: a pass of one range of them, after a first
    // pass that took some, or once it left some for the next.
    bool narrowed = !bounds_.empty() || !lowestKey_.empty();
    size_t untilSample = 1;
    size_t estimate = 0;
    RecentAggregates recent(table);
    // Drops the tallies last in key order until the rest fit the budget with some room, so
    // that a pass does not drop tallies at every new one.
    const auto dropLast = [&] {
      while (estimate > budget - budget / 16 && table.size() > 1) {
        const auto last = std::prev(table.end());
        estimate -= TallyBytes(last->first, last->second.sectionPositions.size());
        firstLeft = last->first;
        narrowed = true;
        table.erase(last);
      }
      recent.Forget();
    };
    // Once a sampling first pass overflows, it only samples: its tallies so far are
    // dropped, and the ranges made from the whole sample take over.
    size_t overflowedAt = 0;  // the tallies held when it overflowed
    ReadSessions(store_, readingNames, [&](size_t at, const SessionRecord& session) {
      const int32_t userId = session.userId != 0 ? session.userId : defaultUserId_;
      MakeAggregateKey(session.gameFullPath, session.gameModuleName, userId, key);
      if (sampling && --untilSample == 0) {
        untilSample = sampleStep;
        sample_.push_back(key);
      }
      if (overflowedAt != 0) {
        return true;
      }
      if (narrowed) {
        if (!bounds_.empty()) {
          const auto range = static_cast<uint16_t>(
              std::upper_bound(bounds_.begin(), bounds_.end(), key, TextOrder()) - bounds_.begin());
          if (sortingOut) {
            range_[reading[at]] = range;
          }
          if (range != current_) {
            return true;  // for the pass of its range
          }
        }
        if ((firstLeft && CompareText(key, *firstLeft) >= 0) || CompareText(key, lowestKey_) < 0) {
          return true;  // for a later pass, or (read otherwise before) for a later call
        }
      }
      if (estimate + TallyBytes(key, 1) > budget && !table.empty() &&
          CompareText(key, std::prev(table.end())->first) > 0) {
        firstLeft = key;  // a new tally that would be the first dropped
        narrowed = true;
        return true;
      }
      bool added = false;
      const auto found =
          recent.FindOrAdd(key, added, [&] { return StartAggregate(session, userId); });
      if (added) {
        estimate += TallyBytes(found->first, 0);
      } else {
        MergeInto(found->second, session);
      }
      found->second.sectionPositions.push_back(reading[at]);
      estimate += kSessionBytes;
      if (estimate > budget && table.size() > 1) {
        if (sampling) {
          overflowedAt = table.size();
          table.clear();
          recent.Forget();
          return true;
        }
        dropLast();
      }
      return true;
    });

    if (overflowedAt != 0) {
      MakeRanges(overflowedAt);
      sample_.clear();
      continue;
    }
    if (firstLeft) {
      lowestKey_ = std::move(*firstLeft);  // the rest of this range comes next
    } else if (!bounds_.empty() && current_ < bounds_.size()) {
      lowestKey_ = bounds_[current_++];
    } else if (table.empty()) {
      return false;
    }
    sample_.clear();
    if (table.empty()) {
      continue;  // nothing of this range could be read
    }
    for (const auto& entry : table) {
      for (const uint32_t position : entry.second.sectionPositions) {
        taken_[position] = 1;
      }
      outcome_.sessionsMerged += static_cast<uint32_t>(entry.second.sectionPositions.size());
    }
    NameTheSessions(store_, sectionNames_, table);
    return true;
  }
}

void SessionGathering::MakeRanges(size_t tallies) {
  // The sampled keys of the sessions left, in key order, cut every so many samples: each
  // stands for sampleStep sessions, and a range takes about three quarters of the tallies
  // that the first pass held, taking every session for a tally of its own.
  std::vector<const std::u16string*> keys;
  for (const std::u16string& key : sample_) {
    if (CompareText(key, lowestKey_) >= 0) keys.push_back(&key);
  }
  std::sort(keys.begin(), keys.end(), [](const std::u16string* one, const std::u16string* other) {
    return CompareText(*one, *other) < 0;
  });
  const size_t sessionsPerSample = std::max<size_t>(1, chosen_.size() / kSampledKeys);
  size_t samplesPerRange = std::max<size_t>(1, tallies * 3 / 4 / sessionsPerSample);
  samplesPerRange = std::max(samplesPerRange, keys.size() / kMaxRanges + 1);
  bounds_.clear();
  for (size_t at = samplesPerRange; at < keys.size(); at += samplesPerRange) {
    if (bounds_.empty() || CompareText(*keys[at], bounds_.back()) > 0) {
      bounds_.push_back(*keys[at]);
    }
  }
  current_ = 0;
}

}  // namespace psrl

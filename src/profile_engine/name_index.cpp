// The name index and the lookups: sections chained by name in a hash table of name
// groups, found by the names asked for.
#include <algorithm>
#include <array>
#include <bit>

#include "profile_engine/profile_document.h"
#include "profile_engine/section_list.h"

namespace psrl::profile {

void ProfileDocument::BuildNameIndex() {
  size_t named = 0;
  for (const Section& section : sections_) {
    named += section.nameBegin != section.nameEnd ? 1 : 0;
  }
  if (named == 0) {
    return;
  }
  size_t slots = 16;
  while (slots < 2 * named) {
    slots *= 2;
  }
  const size_t mask = slots - 1;
  nameSlots_.assign(slots, 0);
  nameGroups_.reserve(named);
  const EncodedText text = Text();
  for (uint32_t index = 0; index < sections_.size(); ++index) {
    const Section& section = sections_[index];
    if (section.nameBegin == section.nameEnd) {
      continue;
    }
    const uint32_t hash = section.nameHash;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const uint32_t occupant = nameSlots_[slot];
      if (occupant == 0) {
        nameGroups_.push_back(
            {.hash = hash, .representative = index, .first = index, .last = index});
        nameSlots_[slot] = static_cast<uint32_t>(nameGroups_.size());
        sections_[index].group = static_cast<uint32_t>(nameGroups_.size() - 1);
        break;
      }
      NameGroup& group = nameGroups_[occupant - 1];
      const Section& representative = sections_[group.representative];
      if (group.hash == hash && SameNameIn(text, representative.nameBegin, representative.nameEnd,
                                           section.nameBegin, section.nameEnd)) {
        sections_[group.last].nextSameName = index;
        group.last = index;
        sections_[index].group = occupant - 1;
        break;
      }
    }
  }
}

uint32_t ProfileDocument::FindNameGroup(const ProfileName& name) const {
  if (name.empty() || nameSlots_.empty()) {
    return kNone;
  }
  const uint32_t hash = name.hash();
  const size_t mask = nameSlots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t occupant = nameSlots_[slot];
    if (occupant == 0) {
      return kNone;
    }
    const NameGroup& group = nameGroups_[occupant - 1];
    const Section& representative = sections_[group.representative];
    if (group.hash == hash && Matches(name, representative.nameBegin, representative.nameEnd)) {
      return occupant - 1;
    }
  }
}

const ProfileDocument::Section* ProfileDocument::FindFirstSection(const ProfileName& name) const {
  const uint32_t group = FindNameGroup(name);
  if (group == kNone || nameGroups_[group].first == kNone) {
    return nullptr;
  }
  return &sections_[nameGroups_[group].first];
}

ProfileDocument::SectionHandle ProfileDocument::FindSection(std::u16string_view section,
                                                            SectionHandle hint) const {
  const ProfileName name = NameOf(section);
  if (hint < sections_.size() && !name.empty()) {
    const Section& candidate = sections_[hint];
    if (candidate.group != kNone && nameGroups_[candidate.group].first == hint &&
        Matches(name, candidate.nameBegin, candidate.nameEnd)) {
      return hint;
    }
  }
  const Section* found = FindFirstSection(name);
  return found == nullptr ? kNoSection : static_cast<SectionHandle>(found - sections_.data());
}

std::u16string ProfileDocument::SectionName(SectionHandle section) const {
  const Section& found = sections_.at(section);
  return Text().Decode(found.nameBegin, found.nameEnd);
}

void ProfileDocument::PrefetchSection(SectionHandle section) const {
  if (section >= sections_.size()) {
    return;
  }
  // The header and the key lines of a session's section: a few cache lines.
  constexpr uint32_t kLine = 64;
  constexpr uint32_t kAhead = 8 * kLine;
  const Section& next = sections_[section];
  const uint32_t end = std::min(next.end, next.headerBegin + kAhead);
  for (uint32_t at = next.headerBegin; at < end; at += kLine) {
    __builtin_prefetch(bytes_.data() + at);
  }
}

bool ProfileDocument::ReadValue(SectionHandle section, std::u16string_view key,
                                std::u16string& value) const {
  if (section >= sections_.size()) {
    return false;
  }
  const Section& found = sections_[section];
  const ProfileName keyName = NameOf(key);
  if (keyName.empty()) {
    return false;
  }
  const uint32_t length = keyName.ByteLengthIn(Text());
  bool read = false;
  VisitKeys(found, [&](const KeyLine& candidate) {
    if (candidate.nameEnd - candidate.nameBegin != length ||
        !Matches(keyName, candidate.nameBegin, candidate.nameEnd)) {
      return true;
    }
    if (candidate.valueBegin != KeyLine::kNoValue) {
      Text().DecodeInto(candidate.valueBegin, candidate.valueEnd, value);
      read = true;
    }
    return false;  // the first line of the name answers, with or without '='
  });
  return read;
}

void ProfileDocument::ReadValues(SectionHandle section, std::span<const ProfileName> keys,
                                 bool* found, FoundValue* values) const {
  std::fill_n(found, keys.size(), false);
  if (section >= sections_.size()) {
    return;
  }
  const Section& within = sections_[section];
  constexpr size_t kKeysAtOnce = 16;
  // Key lines are sorted out by their length first: bit j of byLength[n] stands for a key
  // asked for whose names are n bytes long (the last entry for all longer ones).
  constexpr uint32_t kLengths = 64;
  for (size_t first = 0; first < keys.size(); first += kKeysAtOnce) {
    const size_t count = std::min(kKeysAtOnce, keys.size() - first);
    std::array<uint16_t, kLengths> byLength{};
    std::array<uint32_t, kKeysAtOnce> lengths{};
    std::array<char16_t, kKeysAtOnce> firstUnits{};
    for (size_t j = 0; j < count; ++j) {
      const ProfileName& key = keys[first + j];
      firstUnits[j] = key.FoldedFirstAsciiUnit();
      // A key that no name can match (empty, or with no form in these bytes) stays unfound.
      lengths[j] = key.empty() ? UINT32_MAX : key.ByteLengthIn(Text());
      if (lengths[j] != UINT32_MAX) {
        byLength[std::min(lengths[j], kLengths - 1)] |= static_cast<uint16_t>(1U << j);
      }
    }
    // Each key takes the first key line of its name, with or without '='.
    uint32_t unanswered = 0;
    for (const uint16_t keysOfLength : byLength) unanswered |= keysOfLength;
    if (unanswered == 0) {
      continue;
    }
    VisitKeys(within, [&](const KeyLine& candidate) {
      const uint32_t length = candidate.nameEnd - candidate.nameBegin;
      for (uint32_t mask = byLength[std::min(length, kLengths - 1)] & unanswered; mask != 0;
           mask &= mask - 1) {
        const auto j = static_cast<size_t>(std::countr_zero(mask));
        // Keys of one length (three of a session's seven) mostly differ from the start.
        const bool firstUnitDiffers =
            firstUnits[j] != u'\0' &&
            FoldNameUnit(Text().UnitAt(candidate.nameBegin)) != firstUnits[j];
        if (lengths[j] != length || firstUnitDiffers ||
            !Matches(keys[first + j], candidate.nameBegin, candidate.nameEnd)) {
          continue;
        }
        unanswered &= ~(1U << j);
        if (candidate.valueBegin != KeyLine::kNoValue) {
          values[first + j] = FoundValue(Text(), candidate.valueBegin, candidate.valueEnd);
          found[first + j] = true;
        }
      }
      return unanswered != 0;
    });
  }
}

std::optional<std::u16string> ProfileDocument::FindValue(std::u16string_view section,
                                                         std::u16string_view key) const {
  std::u16string value;
  if (!ReadValue(FindSection(section), key, value)) {
    return std::nullopt;
  }
  return value;
}

uint32_t ProfileDocument::ListSectionNames(char16_t* buffer, uint32_t size) const {
  SectionListWriter writer(buffer, size);
  std::u16string name;
  const EncodedText text = Text();
  for (const Section& section : sections_) {
    if (section.deleted || section.nameBegin == section.nameEnd) {
      continue;
    }
    text.DecodeInto(section.nameBegin, section.nameEnd, name);
    if (!writer.Add(name)) {
      break;
    }
  }
  return writer.Finish();
}

}  // namespace psrl::profile

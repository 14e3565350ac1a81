// The name index and the lookups: sections chained by name in a hash table of name
// groups, found by the names asked for.
#include <algorithm>
#include <array>
#include <bit>
#include <string_view>
#include <type_traits>

#include "platform/text_rules.h"
#include "profile_engine/key_lines.h"
#include "profile_engine/profile_document.h"
#include "profile_engine/section_list.h"

namespace psrl::profile {

// Sections enter a hash table by folded name in file order, and every later lookup by name goes
// through that table. Each named section either opens a new group in a free slot or joins the
// chain of the group that already holds its name. FindNameGroup walks the slots in the same order,
// FindFirstSection turns the group into its first remaining section, and FindSection hands out
// that section's index as the handle the reading methods take. The parse must have set each
// section's name range and nameHash beforehand.
void ProfileDocument::BuildNameIndex() {
  size_t named = 0;
  for (const Section& section : sections_) {
    named += section.nameBegin != section.nameEnd ? 1 : 0;
  }
  // Leaves nameSlots_ empty, which FindNameGroup tests before it computes a mask from the size.
  if (named == 0) {
    return;
  }
  // The slot count is a power of two, so that `& mask` can replace a modulo, and at least twice
  // the named sections: 8 names get 16 slots, 9 get 32. At least half the slots thus stay free,
  // and the probe loops, which have no other bound, always reach a free slot or a match.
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
        // Taken after the push_back, the size is the new group's index plus one, which keeps 0 for
        // a free slot.
        nameSlots_[slot] = static_cast<uint32_t>(nameGroups_.size());
        sections_[index].group = static_cast<uint32_t>(nameGroups_.size() - 1);
        break;
      }
      NameGroup& group = nameGroups_[occupant - 1];
      const Section& representative = sections_[group.representative];
      // Different names can share a 32-bit hash, so equal hashes only allow the comparison of the
      // names themselves. On a mismatch the probe moves to the next slot.
      if (group.hash == hash && SameNameIn(text, representative.nameBegin, representative.nameEnd,
                                           section.nameBegin, section.nameEnd)) {
        // Appending at the tail keeps the chain in file order: sections 2, 5 and 9 of one name
        // link 2 to 5 to 9, with `first` 2 and `last` 9.
        sections_[group.last].nextSameName = index;
        group.last = index;
        sections_[index].group = occupant - 1;
        break;
      }
    }
  }
}

// Compares with the representative, which keeps its place even when deleted, so a group is still
// found after all its sections are gone. Callers must therefore check `first` for kNone.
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

bool ProfileDocument::SpelledAs(const Section& section, std::u16string_view name) const {
  if (unit_ == 1) {
    // Bytes are counted against UTF-16 units, which agree only for ASCII. A UTF-8 name with a
    // two-byte character fails here or in the loop and is left to the folded comparison.
    if (section.nameEnd - section.nameBegin != name.size()) {
      return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(bytes_.data()) + section.nameBegin;
    for (size_t i = 0; i < name.size(); ++i) {
      // An ASCII byte is the character itself; anything else takes the full comparison.
      if (name[i] != bytes[i] || name[i] >= 0x80) {
        return false;
      }
    }
    return true;
  }
  if ((section.nameEnd - section.nameBegin) / unit_ != name.size()) {
    return false;
  }
  const EncodedText text = Text();
  for (size_t i = 0; i < name.size(); ++i) {
    if (text.UnitAt(section.nameBegin + static_cast<uint32_t>(i) * unit_) != name[i]) {
      return false;
    }
  }
  return true;
}

ProfileDocument::SectionHandle ProfileDocument::FindSection(std::u16string_view section,
                                                            SectionHandle hint) const {
  // The hint spelled exactly as asked for: a name from this file's own list, looked up in
  // list order, is found without preparing it for folded comparisons.
  if (hint < sections_.size()) {
    const Section& candidate = sections_[hint];
    // A hint counts only while it is the first remaining section of its name; a deleted section or
    // a later duplicate falls through to the index. The test for kNone comes first because a
    // nameless section has no group to look into.
    if (candidate.group != kNone && nameGroups_[candidate.group].first == hint &&
        SpelledAs(candidate, section)) {
      return hint;
    }
  }
  const ProfileName name = NameOf(section);
  // Second try with the hint, now trimmed and folded: a name that differs only in case is still
  // found without probing the table. The default hint, kNoSection, is beyond any index and skips
  // both tries.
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
  // at() throws std::out_of_range for a handle such as kNoSection, whereas ReadValue and
  // PrefetchSection accept one and do nothing.
  const Section& found = sections_.at(section);
  return Text().Decode(found.nameBegin, found.nameEnd);
}

namespace {

// Each key line's trimmed parts, each after its length in code units, UTF-16 as
// little-endian pairs: the same text, however it is spaced, gives the same digest, and no
// two ways of cutting it into parts give the same bytes.
template <typename Units>
ContentDigest DigestKeyLines(const unsigned char* data, uint32_t begin, uint32_t end) {
  // Stands where a value's length would, so that a line without '=' differs from one with an empty
  // value: in byte text `a=1` feeds 1, "a", 1, "1"; `a=` feeds 1, "a", 0; `a` feeds 1, "a",
  // UINT32_MAX.
  constexpr uint32_t kNoValue = UINT32_MAX;
  ContentDigester digester;
  digester.AddUnit(static_cast<uint8_t>(Units::kWidth));
  const auto addPart = [&](uint32_t from, uint32_t to) {
    digester.AddNumber((to - from) / Units::kWidth);
    // Big-endian units are fed low byte first; the other encodings already lie in memory in the
    // order wanted and go in as one run.
    if constexpr (std::is_same_v<Units, Utf16BeUnits>) {
      for (; from < to; from += Units::kWidth) {
        const char16_t unit = Units::At(data, from);
        digester.AddUnit(static_cast<uint8_t>(unit));
        digester.AddUnit(static_cast<uint8_t>(unit >> 8));
      }
    } else {
      digester.Add(std::string_view(reinterpret_cast<const char*>(data) + from, to - from));
    }
  };
  VisitKeyLines<Units>(data, begin, end, [&](const KeyLine& line) {
    addPart(line.nameBegin, line.nameEnd);
    if (line.valueBegin != KeyLine::kNoValue) {
      addPart(line.valueBegin, line.valueEnd);
    } else {
      digester.AddNumber(kNoValue);
    }
    return true;
  });
  return digester.Finish();
}

}  // namespace

ContentDigest ProfileDocument::SectionDigest(SectionHandle section) const {
  const Section& found = sections_.at(section);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
  // The last section's end may include an odd trailing byte of UTF-16, which textEnd_ leaves out.
  const uint32_t end = std::min(found.end, textEnd_);
  switch (encoding_) {
    case ProfileEncoding::kUtf16Le:
      return DigestKeyLines<Utf16LeUnits>(data, found.bodyBegin, end);
    case ProfileEncoding::kUtf16Be:
      return DigestKeyLines<Utf16BeUnits>(data, found.bodyBegin, end);
    default:
      return DigestKeyLines<ByteUnits>(data, found.bodyBegin, end);
  }
}

void ProfileDocument::PrefetchSection(SectionHandle section) const {
  if (section >= sections_.size()) {
    return;
  }
  // The header and the first key lines of a section: a few cache lines.
  constexpr uint32_t kLine = 64;
  constexpr uint32_t kAhead = 8 * kLine;
  const Section& next = sections_[section];
  // Stops at the section's end, so a short section costs fewer fetches: a header at 1000 with the
  // end at 1200 touches 1000, 1064, 1128 and 1192.
  const uint32_t end = std::min(next.end, next.headerBegin + kAhead);
  for (uint32_t at = next.headerBegin; at < end; at += kLine) {
    __builtin_prefetch(bytes_.data() + at);
  }
}

// `value` is written only when the result is true; otherwise it keeps what it held.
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
    // The length is a cheap filter before the folded comparison. It is skipped for a key whose
    // matches may differ in byte length.
    if ((length != ProfileName::kAnyByteLength &&
         candidate.nameEnd - candidate.nameBegin != length) ||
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

ProfileDocument::KeyTable::KeyTable(std::span<const ProfileName> keys, ProfileEncoding encoding)
    : keys_(keys), encoding_(encoding) {
  const EncodedText text({}, encoding);
  // Keys are split into chunks of 16 so that a set of them fits the bits of a uint16_t: 40 keys
  // make chunks of 16, 16 and 8.
  for (size_t first = 0; first < keys.size(); first += kKeysAtOnce) {
    Chunk& chunk = chunks_.emplace_back();
    for (size_t j = 0; j < std::min(kKeysAtOnce, keys.size() - first); ++j) {
      const ProfileName& key = keys[first + j];
      chunk.firstUnits[j] = key.FoldedFirstAsciiUnit();
      // A key that no name can match (empty, or with no form in these bytes) stays unfound.
      chunk.lengths[j] = key.empty() ? UINT32_MAX : key.ByteLengthIn(text);
      if (chunk.lengths[j] == ProfileName::kAnyByteLength) {
        // A key without a fixed length must be considered for every line, so its bit goes into all
        // the entries.
        for (uint16_t& keys : chunk.byLength) {
          keys |= static_cast<uint16_t>(1U << j);
        }
        chunk.findable |= 1U << j;
      } else if (chunk.lengths[j] != UINT32_MAX) {
        // Lengths of 63 and more share the last entry: a 70-byte key sets its bit in byLength[63].
        chunk.byLength[std::min(chunk.lengths[j], kLengths - 1)] |= static_cast<uint16_t>(1U << j);
        chunk.findable |= 1U << j;
      }
    }
  }
}

void ProfileDocument::ReadValues(SectionHandle section, std::span<const ProfileName> keys,
                                 bool* found, FoundValue* values) const {
  ReadValues(section, KeyTable(keys, encoding_), found, values);
}

void ProfileDocument::ReadValues(SectionHandle section, const KeyTable& table, bool* found,
                                 FoundValue* values) const {
  const std::span<const ProfileName> keys = table.keys_;
  // Cleared before any early return, so `found` is valid even for a bad handle or a table made for
  // another encoding. values[i] is written only where found[i] becomes true.
  std::fill_n(found, keys.size(), false);
  if (section >= sections_.size() || table.encoding_ != encoding_) {
    return;
  }
  const Section& within = sections_[section];
  for (size_t first = 0; first < keys.size(); first += KeyTable::kKeysAtOnce) {
    const KeyTable::Chunk& chunk = table.chunks_[first / KeyTable::kKeysAtOnce];
    uint32_t unanswered = chunk.findable;
    // Each key takes the first key line of its name, with or without '='.
    const auto take = [&](uint32_t nameBegin, uint32_t nameEnd, uint32_t valueBegin,
                          uint32_t valueEnd) {
      const uint32_t length = nameEnd - nameBegin;
      // Visits the set bits from the lowest up, `mask & (mask - 1)` dropping one each time: 0b0110
      // gives j = 1, then 2. The loop goes on after a match, so a key asked for twice is answered
      // twice by the same line.
      for (uint32_t mask = chunk.byLength[std::min(length, KeyTable::kLengths - 1)] & unanswered;
           mask != 0; mask &= mask - 1) {
        const auto j = static_cast<size_t>(std::countr_zero(mask));
        // Keys of one length mostly differ from the start. A
        // first unit outside ASCII is left to Matches: on Windows it may fold into ASCII.
        const char16_t firstUnit = Text().UnitAt(nameBegin);
        const bool firstUnitDiffers = chunk.firstUnits[j] != u'\0' && firstUnit < 0x80 &&
                                      platform::FoldAsciiLetter(firstUnit) != chunk.firstUnits[j];
        // The exact length is checked again because the last entry of byLength mixes lengths.
        if ((chunk.lengths[j] != length && chunk.lengths[j] != ProfileName::kAnyByteLength) ||
            firstUnitDiffers || !Matches(keys[first + j], nameBegin, nameEnd)) {
          continue;
        }
        // Cleared even when the line has no '=', so that a later `name=value` line cannot answer
        // for it.
        unanswered &= ~(1U << j);
        if (valueBegin != KeyLine::kNoValue) {
          values[first + j] = FoundValue(Text(), valueBegin, valueEnd);
          found[first + j] = true;
        }
      }
      // Ends the pass as soon as every findable key of the chunk has met its line.
      return unanswered != 0;
    };
    if (unanswered == 0 || within.keyCount == 0) {
      continue;
    }
    VisitKeys(within, [&](const KeyLine& line) {
      return take(line.nameBegin, line.nameEnd, line.valueBegin, line.valueEnd);
    });
  }
}

std::optional<std::u16string> ProfileDocument::FindValue(std::u16string_view section,
                                                         std::u16string_view key) const {
  std::u16string value;
  // A missing section needs no check here: ReadValue returns false for kNoSection.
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
    // Once the writer refuses a name, the later ones are not tried; Finish still ends the list and
    // gives the count.
    if (!writer.Add(name)) {
      break;
    }
  }
  return writer.Finish();
}

}  // namespace psrl::profile

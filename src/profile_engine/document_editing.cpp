// Changes and output: deleting sections (one by one or many in one pass), setting values,
// and the file's bytes with the changes made.
#include <algorithm>

#include "profile_engine/profile_document.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {

bool ProfileDocument::DeleteSection(std::u16string_view section) {
  return DeleteSection(section, kNoSection) != kNoSection;
}

ProfileDocument::SectionHandle ProfileDocument::DeleteSection(std::u16string_view section,
                                                              SectionHandle hint) {
  const SectionHandle found = FindSection(section, hint);
  if (found == kNoSection) {
    return kNoSection;
  }
  Section& deleted = sections_[found];
  deleted.deleted = true;
  // Deletions always take the first remaining section, so the rest of the chain remains.
  nameGroups_[deleted.group].first = deleted.nextSameName;
  hasDeletions_ = true;
  changed_ = true;
  return found;
}

std::vector<bool> ProfileDocument::DeleteSections(
    const std::vector<std::u16string_view>& sections) {
  // One pass costs a walk over every section; a few names are cheaper looked up.
  constexpr size_t kFewNames = 64;
  constexpr size_t kSectionsPerName = 16;
  if (sections.size() >= kFewNames && sections.size() * kSectionsPerName >= sections_.size()) {
    return DeleteSectionsInFileOrder(sections);
  }
  std::vector<bool> deleted(sections.size(), false);
  for (size_t i = 0; i < sections.size(); ++i) {
    deleted[i] = DeleteSection(sections[i]);
  }
  return deleted;
}

std::vector<bool> ProfileDocument::DeleteSectionsInFileOrder(
    const std::vector<std::u16string_view>& sections) {
  // Deletions of different names do not interact, and those of one name take the first
  // remaining sections of that name one by one: so the k requests for a name delete its
  // first k remaining sections in file order, and the requests beyond those find none.
  struct Requests {
    uint32_t hash;
    uint32_t first;  // index of the first request for this name; its query is compared
    uint32_t last;
    uint32_t next;  // the next request still to be served, or kNone
  };
  const size_t count = sections.size();
  std::vector<bool> deleted(count, false);
  std::vector<ProfileName> names;
  names.reserve(count);
  std::vector<uint32_t> nextRequest(count, kNone);
  std::vector<Requests> requested;
  size_t slots = 16;
  while (slots < 2 * count) {
    slots *= 2;
  }
  const size_t mask = slots - 1;
  std::vector<uint32_t> slotOf(slots, 0);  // index in `names` + 1, 0 when free
  size_t open = 0;                         // requests not yet served
  for (size_t i = 0; i < count; ++i) {
    names.push_back(NameOf(sections[i]));
    const ProfileName& name = names.back();
    if (name.empty()) {
      continue;
    }
    ++open;
    const uint32_t hash = name.hash();
    const auto request = static_cast<uint32_t>(i);
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      if (slotOf[slot] == 0) {
        requested.push_back({.hash = hash, .first = request, .last = request, .next = request});
        slotOf[slot] = static_cast<uint32_t>(requested.size());
        break;
      }
      Requests& same = requested[slotOf[slot] - 1];
      if (same.hash == hash && names[same.first].SameAs(name)) {
        nextRequest[same.last] = request;
        same.last = request;
        break;
      }
    }
  }

  // Nothing below allocates: the document changes only once nothing can fail.
  for (uint32_t index = 0; index < sections_.size() && open > 0; ++index) {
    Section& section = sections_[index];
    if (section.deleted || section.group == kNone) {
      continue;
    }
    NameGroup& group = nameGroups_[section.group];
    if (group.first != index) {
      continue;  // an earlier section of this name remains: its requests are all served
    }
    for (size_t slot = group.hash & mask; slotOf[slot] != 0; slot = (slot + 1) & mask) {
      Requests& same = requested[slotOf[slot] - 1];
      if (same.hash != group.hash ||
          !Matches(names[same.first], section.nameBegin, section.nameEnd)) {
        continue;
      }
      if (same.next != kNone) {
        section.deleted = true;
        group.first = section.nextSameName;
        deleted[same.next] = true;
        same.next = nextRequest[same.next];
        hasDeletions_ = true;
        changed_ = true;
        --open;
      }
      break;
    }
  }
  return deleted;
}

std::string_view ProfileDocument::LineBreak() const {
  for (uint32_t at = textBegin_; at < textEnd_; at += unit_) {
    const char16_t c = Text().UnitAt(at);
    if (c == u'\n') {
      return "\n";
    }
    if (c == u'\r') {
      return at + unit_ < textEnd_ && Text().UnitAt(at + unit_) == u'\n' ? "\r\n" : "\r";
    }
  }
  return "\r\n";  // Windows' line break for new and single-line files
}

bool ProfileDocument::SetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value) {
  if (oversized_ || !IsWritableEntry(section, key, value)) {
    return false;
  }
  section = TrimProfileText(section);
  key = TrimProfileText(key);
  while (!value.empty() && IsProfileSpace(value.front())) {
    value.remove_prefix(1);
  }
  if (hasDeletions_) {
    bytes_.assign(Serialize());
    Parse();
    rewritten_ = true;
  }

  std::u16string eolText;
  for (const char c : LineBreak()) {
    eolText.push_back(static_cast<char16_t>(c));
  }
  std::u16string text;  // the new text, to be encoded
  uint32_t at = textEnd_;
  uint32_t replacedEnd = textEnd_;

  const Section* found = FindFirstSection(NameOf(section));
  std::optional<KeyLine> existing;
  if (found != nullptr) {
    const ProfileName keyName = NameOf(key);
    VisitKeys(*found, [&](const KeyLine& candidate) {
      if (Matches(keyName, candidate.nameBegin, candidate.nameEnd)) {
        existing = candidate;
      }
      return !existing;
    });
  }
  if (existing && existing->valueBegin != KeyLine::kNoValue) {
    at = existing->valueBegin;
    replacedEnd = existing->valueEnd;
    text = value;
  } else if (existing) {
    at = replacedEnd = existing->nameEnd;  // a key without '=': its line ends with the name
    text.append(u"=").append(value);
  } else if (found != nullptr) {
    // After the line break that ends the section's last non-blank line.
    at = found->lastContentEnd;
    while (at < textEnd_ && !IsLineBreak(Text().UnitAt(at))) {
      at += unit_;
    }
    if (at == textEnd_) {
      text = eolText;
    } else {
      const bool crlf =
          Text().UnitAt(at) == u'\r' && at + unit_ < textEnd_ && Text().UnitAt(at + unit_) == u'\n';
      at += crlf ? 2 * unit_ : unit_;
    }
    replacedEnd = at;
    text.append(key).append(u"=").append(value).append(eolText);
  } else {
    if (textEnd_ > textBegin_ && !IsLineBreak(Text().UnitAt(textEnd_ - unit_))) {
      text = eolText;
    }
    text.append(u"[").append(section).append(u"]").append(eolText);
    text.append(key).append(u"=").append(value).append(eolText);
  }

  const std::string encoded = Text().Encode(text);
  if (bytes_.size() - (replacedEnd - at) + encoded.size() >= kNone) {
    return false;
  }
  bytes_.replace(at, replacedEnd - at, encoded);
  Parse();
  changed_ = true;
  rewritten_ = true;
  return true;
}

std::string ProfileDocument::Serialize() const {
  if (!hasDeletions_) {
    return {bytes_.data(), bytes_.size()};
  }
  std::string out;
  out.reserve(bytes_.size());
  for (const std::string_view piece : SerializedPieces()) {
    out.append(piece);
  }
  return out;
}

bool ProfileDocument::IsUnnamedLeftover(const Section& section) const {
  if (section.group != kNone) {
    return false;
  }
  const EncodedText text = Text();
  const uint32_t sectionEnd = std::min(section.end, textEnd_);
  uint32_t open = section.headerBegin;  // the '[' after the line's leading blanks
  while (open < sectionEnd && IsProfileSpace(text.UnitAt(open))) {
    open += unit_;
  }
  uint32_t lineEnd = open;
  while (lineEnd < sectionEnd && !IsLineBreak(text.UnitAt(lineEnd))) {
    lineEnd += unit_;
  }
  uint32_t close = lineEnd;  // just after the last ']', as the parser takes it
  while (close > open + unit_ && text.UnitAt(close - unit_) != u']') {
    close -= unit_;
  }
  if (close <= open + 2 * unit_) {
    return false;  // "[]", or no ']' after the '[': not written by a deletion
  }
  for (uint32_t at = open + unit_; at < close - unit_; at += unit_) {
    const char16_t c = text.UnitAt(at);
    if (c != u' ' && c != u'\0') {
      return false;
    }
  }
  return true;
}

bool ProfileDocument::Drops(const Section& section) const {
  return section.deleted || (section.group == kNone && IsUnnamedLeftover(section));
}

size_t ProfileDocument::UnnamedLeftovers() const {
  return static_cast<size_t>(
      std::count_if(sections_.begin(), sections_.end(), [this](const Section& section) {
        return section.group == kNone && IsUnnamedLeftover(section);
      }));
}

std::optional<InPlaceDeletion> ProfileDocument::DeletionsInPlace() const {
  if (rewritten_) {
    return std::nullopt;
  }
  constexpr uint32_t kPage = 4096;  // the smallest page; larger ones are multiples of it
  InPlaceDeletion plan;
  plan.length = bytes_.size();
  if (!hasDeletions_) {
    return plan;
  }
  plan.space = Text().Encode(u" ");
  plan.zero = Text().Encode(std::u16string(1, u'\0'));
  plan.carriageReturn = Text().Encode(u"\r");
  plan.lineFeed = Text().Encode(u"\n");
  // The keys of a nameless section: from the end of its header line to the next header,
  // line breaks kept.
  const auto blankKeys = [&](const Section& section) {
    const uint32_t sectionEnd = std::min(section.end, textEnd_);
    uint32_t keysBegin = section.nameEnd;
    while (keysBegin < sectionEnd && !IsLineBreak(Text().UnitAt(keysBegin))) {
      keysBegin += unit_;
    }
    for (uint32_t at = keysBegin; at < sectionEnd; at += unit_) {
      if (!IsLineBreak(Text().UnitAt(at))) {
        plan.blank.push_back(
            {.offset = keysBegin, .length = sectionEnd - keysBegin, .keepLineBreaks = true});
        return;
      }
    }
  };
  for (const Section& section : sections_) {
    if (!section.deleted) {
      // What an earlier deletion in place left when it was stopped after making the
      // section nameless: its keys are blanked now, as that deletion would have.
      if (section.group == kNone && section.keyCount != 0 && IsUnnamedLeftover(section)) {
        blankKeys(section);
      }
      continue;
    }
    const uint32_t begin = section.nameBegin;
    const uint32_t end = section.nameEnd;
    if (begin / kPage == (end - 1) / kPage) {
      plan.unname.push_back({.offset = begin, .length = end - begin});
    } else {
      plan.unname.push_back({.offset = begin, .length = unit_, .zero = true});
      for (uint32_t pieceEnd = end; pieceEnd > begin;) {
        const uint32_t pieceBegin = std::max(begin, (pieceEnd - 1) / kPage * kPage);
        plan.unname.push_back({.offset = pieceBegin, .length = pieceEnd - pieceBegin});
        pieceEnd = pieceBegin;
      }
    }
    blankKeys(section);
  }
  // The end of the file is cut off from the first of the sections at its end that are
  // deleted now or were made nameless by an earlier deletion in place.
  for (auto section = sections_.rbegin(); section != sections_.rend() && Drops(*section);
       ++section) {
    plan.length = section->headerBegin;
  }
  return plan;
}

std::vector<std::string_view> ProfileDocument::SerializedPieces() const {
  const std::string_view bytes = bytes_;
  std::vector<std::string_view> pieces;
  size_t position = 0;
  if (hasDeletions_) {
    // Sections an earlier deletion in place left nameless go with this change's deletions.
    for (const Section& section : sections_) {
      if (!Drops(section)) {
        continue;
      }
      if (section.headerBegin > position) {
        pieces.push_back(bytes.substr(position, section.headerBegin - position));
      }
      position = section.end;
    }
  }
  if (position < bytes.size()) {
    pieces.push_back(bytes.substr(position));
  }
  return pieces;
}

}  // namespace psrl::profile

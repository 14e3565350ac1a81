// Parsing: a file's bytes into sections and keys, by byte offsets.
#include <utility>

#include "profile_engine/profile_document.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {

ProfileDocument::ProfileDocument() { Parse(); }

ProfileDocument::ProfileDocument(std::string bytes) : bytes_(std::move(bytes)) { Parse(); }

void ProfileDocument::Parse() {
  sections_.clear();
  keys_.clear();
  nameGroups_.clear();
  nameSlots_.clear();
  hasDeletions_ = false;
  oversized_ = bytes_.size() >= kNone;

  const TextLayout layout = DetectLayout(bytes_);
  encoding_ = layout.encoding;
  unit_ = layout.unit;
  textBegin_ = layout.textBegin;
  if (oversized_) {
    textBegin_ = textEnd_ = 0;
    return;
  }
  const auto size = static_cast<uint32_t>(bytes_.size());
  textEnd_ = textBegin_ + (size - textBegin_) / unit_ * unit_;

  switch (encoding_) {
    case ProfileEncoding::kUtf16Le:
      ParseLines<Utf16LeUnits>();
      break;
    case ProfileEncoding::kUtf16Be:
      ParseLines<Utf16BeUnits>();
      break;
    default:
      ParseLines<ByteUnits>();
      break;
  }
  BuildNameIndex();
}

template <typename Units>
void ProfileDocument::ParseLines() {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
  const auto at = [data](uint32_t offset) { return Units::At(data, offset); };
  constexpr uint32_t unit = Units::kWidth;
  const auto size = static_cast<uint32_t>(bytes_.size());

  // Structural characters are ASCII, and in UTF-8 a byte below 0x80 is always the ASCII
  // character itself, so the lines can be split and trimmed on code units while the
  // offsets stay byte offsets.
  uint32_t position = textBegin_;
  uint32_t current = kNone;  // index of the section the lines belong to
  while (position < textEnd_) {
    const uint32_t lineBegin = position;
    position = Units::NextLineBreak(data, position, textEnd_);
    uint32_t end = position;
    while (position < textEnd_ && IsLineBreak(at(position))) {
      position += unit;
    }

    uint32_t begin = lineBegin;
    while (begin < end && IsProfileSpace(at(begin))) {
      begin += unit;
    }
    while (end > begin && IsProfileSpace(at(end - unit))) {
      end -= unit;
    }
    if (begin == end) {
      continue;
    }

    if (at(begin) == u'[') {
      uint32_t close = end;
      while (close > begin && at(close - unit) != u']') {
        close -= unit;
      }
      if (close > begin) {
        close -= unit;  // the last ']'
        uint32_t nameBegin = begin + unit;
        uint32_t nameEnd = close;
        while (nameBegin < nameEnd && IsProfileSpace(at(nameBegin))) {
          nameBegin += unit;
        }
        // A name ends at its first U+0000: the section list separates names by zeros,
        // and every caller passes names zero-terminated, so the rest could never be
        // addressed and the list would show one section as two that cannot be deleted.
        for (uint32_t offset = nameBegin; offset < nameEnd; offset += unit) {
          if (at(offset) == 0) {
            nameEnd = offset;
            break;
          }
        }
        while (nameEnd > nameBegin && IsProfileSpace(at(nameEnd - unit))) {
          nameEnd -= unit;
        }
        if (current != kNone) {
          sections_[current].end = lineBegin;
        }
        current = static_cast<uint32_t>(sections_.size());
        sections_.push_back({.headerBegin = lineBegin,
                             .end = size,
                             .nameBegin = nameBegin,
                             .nameEnd = nameEnd,
                             .lastContentEnd = end,
                             .firstKey = static_cast<uint32_t>(keys_.size()),
                             .keyCount = 0,
                             .nextSameName = kNone,
                             .group = kNone,
                             .deleted = false});
        continue;
      }
    }
    if (current == kNone) {
      continue;  // before the first header: never addressed
    }

    Key key{.nameBegin = begin, .nameEnd = end, .valueBegin = kNone, .valueEnd = kNone};
    uint32_t equals = begin;
    while (equals < end && at(equals) != u'=') {
      equals += unit;
    }
    if (equals < end) {
      key.nameEnd = equals;
      while (key.nameEnd > begin && IsProfileSpace(at(key.nameEnd - unit))) {
        key.nameEnd -= unit;
      }
      key.valueBegin = equals + unit;
      while (key.valueBegin < end && IsProfileSpace(at(key.valueBegin))) {
        key.valueBegin += unit;
      }
      key.valueEnd = end;
    }
    keys_.push_back(key);
    ++sections_[current].keyCount;
    sections_[current].lastContentEnd = end;
  }
}

}  // namespace psrl::profile

// Parsing: a file's bytes into sections and keys, by byte offsets.
#include <cstring>
#include <utility>

#include "platform/text_rules.h"
#include "profile_engine/key_lines.h"
#include "profile_engine/profile_document.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {

ProfileDocument::ProfileDocument() { Parse(); }

ProfileDocument::ProfileDocument(FileBytes bytes) : bytes_(std::move(bytes)) { Parse(); }

void ProfileDocument::Parse() {
  sections_.clear();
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

namespace {

// About how many sections a file holds: the '[' that start a line. Their vector is far
// larger than the cache in a large file, and growing it by doubling would copy it about
// twice over and keep the old and the new copy at once. Headers after blanks grow the
// vector as needed.
template <typename Units>
size_t CountHeaders(const unsigned char* data, uint32_t begin, uint32_t end) {
  size_t headers = 0;
  if constexpr (Units::kWidth == 1) {
    const void* found = nullptr;
    for (uint32_t at = begin;
         at < end && (found = std::memchr(data + at, '[', end - at)) != nullptr;) {
      const auto offset = static_cast<uint32_t>(static_cast<const unsigned char*>(found) - data);
      headers += offset == begin || data[offset - 1] == '\n' ? 1 : 0;
      at = offset + 1;
    }
  } else {
    for (uint32_t at = begin; at < end; at += Units::kWidth) {
      if (Units::At(data, at) == u'[') {
        headers += at == begin || Units::At(data, at - Units::kWidth) == u'\n' ? 1 : 0;
      }
    }
  }
  return headers;
}

// Just after the last ']' of the line [begin, end) of an ANSI code page of two-byte
// characters, or `begin`: a ']' that a lead byte takes as its second byte is no bracket
// (text_rules.h), so the line is read forwards, character by character.
uint32_t AfterLastBracket(const unsigned char* data, uint32_t begin, uint32_t end) {
  constexpr unsigned char kLowestTrailByte = 0x40;
  uint32_t close = begin;
  for (uint32_t at = begin; at < end; ++at) {
    if (platform::IsAnsiLeadByte(data[at]) && at + 1 < end && data[at + 1] >= kLowestTrailByte) {
      ++at;
    } else if (data[at] == ']') {
      close = at + 1;
    }
  }
  return close;
}

}  // namespace

template <typename Units>
void ProfileDocument::ParseLines() {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
  const auto at = [data](uint32_t offset) { return Units::At(data, offset); };
  constexpr uint32_t unit = Units::kWidth;
  const auto size = static_cast<uint32_t>(bytes_.size());
  sections_.reserve(CountHeaders<Units>(data, textBegin_, textEnd_) + 1);

  // Structural characters are ASCII, and in UTF-8 a byte below 0x80 is always the ASCII
  // character itself, so the lines can be split and trimmed on code units while the
  // offsets stay byte offsets. Key lines are only counted here: they are split when read
  // (key_lines.h).
  uint32_t position = textBegin_;
  uint32_t current = kNone;  // index of the section the lines belong to
  while (position < textEnd_) {
    const TrimmedLine line = ReadTrimmedLine<Units>(data, position, textEnd_);
    const uint32_t begin = line.begin;
    const uint32_t end = line.end;
    if (begin == end) {
      continue;
    }

    if (at(begin) == u'[') {
      uint32_t close = end;
      while (close > begin && at(close - unit) != u']') {
        close -= unit;
      }
      if constexpr (unit == 1) {
        if (close > begin && HasLeadBytes(encoding_)) {
          close = AfterLastBracket(data, begin, end);
        }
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
          sections_[current].end = line.lineBegin;
        }
        current = static_cast<uint32_t>(sections_.size());
        sections_.push_back(
            {.headerBegin = line.lineBegin,
             .end = size,
             .nameBegin = nameBegin,
             .nameEnd = nameEnd,
             .lastContentEnd = end,
             .bodyBegin = position,
             .keyCount = 0,
             .nextSameName = kNone,
             .group = kNone,
             .nameHash = nameBegin == nameEnd ? 0 : HashNameIn(Text(), nameBegin, nameEnd),
             .deleted = false});
        continue;
      }
    }
    if (current == kNone) {
      continue;  // before the first header: never addressed
    }
    ++sections_[current].keyCount;
    sections_[current].lastContentEnd = end;
  }
}

}  // namespace psrl::profile

/*
 * Turns a record's bytes into entries and entries back into bytes, and applies them to a parsed
 * document. Reading goes line by line: a time line dates the entry lines below it, and a line that
 * does not read is counted and passed over. Writing gives either the whole text, without old and
 * surplus entries, or a batch to append, which begins with its own time line and so does not
 * depend on the last time in the file. TakesAppendedEntries tells whether a batch will do.
 */
#include "profile_engine/deletion_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "profile_engine/profile_document.h"

namespace psrl::profile {
namespace {

constexpr std::string_view kFormatLine = "psrl deleted sections 1";
constexpr char kTimeMark = '@';
constexpr size_t kDigestDigits = 32;
constexpr char kHexDigits[] = "0123456789abcdef";

// The value of each lower-case hex digit, 0xFF for any other byte: a large record is
// read by every call, 32 digits an entry.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(0xFF);
  for (int digit = 0; digit < 16; ++digit)
    values[static_cast<uint8_t>(kHexDigits[digit])] = static_cast<uint8_t>(digit);
  return values;
}();

// Bad digits are gathered in `invalid` and judged once after the loop: a real digit has nothing in
// its high four bits, while 0xFF leaves 0xF0 there. More than 16 digits would push the first ones
// out of the value.
std::optional<uint64_t> ReadHex64(std::string_view digits) {
  uint64_t value = 0;
  uint8_t invalid = 0;
  for (const char digit : digits) {
    const uint8_t nibble = kDigitValues[static_cast<unsigned char>(digit)];
    invalid |= nibble & 0xF0;
    value = (value << 4) | (nibble & 0x0F);
  }
  if (invalid != 0) return std::nullopt;
  return value;
}

void WriteHex(uint64_t value, int digits, std::string& out) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

// Line breaks fall outside this range and are escaped, so a name cannot end its line early.
bool IsPlain(char16_t unit) { return unit >= 0x20 && unit < 0x7F && unit != u'\\'; }

void WriteName(std::u16string_view name, std::string& out) {
  for (const char16_t unit : name) {
    if (IsPlain(unit)) {
      out += static_cast<char>(unit);
    } else {
      out += "\\u";
      WriteHex(unit, 4, out);
    }
  }
}

std::optional<std::u16string> ReadName(std::string_view text) {
  std::u16string name;
  name.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c != '\\') {
      if (!IsPlain(static_cast<unsigned char>(c))) return std::nullopt;
      name += static_cast<char16_t>(c);
      ++at;
      continue;
    }
    // The length is checked first, so that the 'u' and the four digits read next lie inside the
    // text.
    if (text.size() - at < 6 || text[at + 1] != 'u') return std::nullopt;
    const std::optional<uint64_t> unit = ReadHex64(text.substr(at + 2, 4));
    if (!unit) return std::nullopt;
    name += static_cast<char16_t>(*unit);
    at += 6;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<int64_t> ReadTime(std::string_view text) {
  int64_t time = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), time);
  // from_chars stops at the first byte that is no digit, so without the check of `end` a time such
  // as 12x would read as 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return time;
}

// An entry line: the digest, a space, the name.
std::optional<RecordedDeletion> ReadEntry(std::string_view line, int64_t time) {
  // 32 digits, the space and at least one byte of name make 34; the check also keeps the pieces
  // cut below within the line.
  if (line.size() < kDigestDigits + 2 || line[kDigestDigits] != ' ') return std::nullopt;
  const std::optional<uint64_t> high = ReadHex64(line.substr(0, kDigestDigits / 2));
  const std::optional<uint64_t> low = ReadHex64(line.substr(kDigestDigits / 2, kDigestDigits / 2));
  std::optional<std::u16string> name = ReadName(line.substr(kDigestDigits + 1));
  if (!high || !low || !name) return std::nullopt;
  return RecordedDeletion{
      .time = time, .digest = {.high = *high, .low = *low}, .section = std::move(*name)};
}

}  // namespace

bool WithinDeletionRecordAge(int64_t time, int64_t now) {
  const int64_t age = kDeletionRecordAge.count();
  // 31 days are 2,678,400 seconds; an entry exactly that old, or that far ahead, still counts.
  return time >= now - age && time <= now + age;
}

DeletionRecord CurrentDeletionRecord(std::string_view bytes, int64_t now) {
  DeletionRecord record = ParseDeletionRecord(bytes);
  // The count is kept because these entries are still in the file, where TakesAppendedEntries must
  // reckon with them.
  record.pastAge = std::erase_if(record.entries, [now](const RecordedDeletion& entry) {
    return !WithinDeletionRecordAge(entry.time, now);
  });
  return record;
}

size_t DeleteRecordedCopies(ProfileDocument& document, const DeletionRecord& record) {
  size_t deleted = 0;
  for (const RecordedDeletion& entry : record.entries) {
    // Looked up anew for each entry, since deleting a section makes the next one of its name the
    // first: two entries of one name can take two copies.
    const ProfileDocument::SectionHandle found = document.FindSection(entry.section);
    if (found != ProfileDocument::kNoSection && document.SectionDigest(found) == entry.digest) {
      document.DeleteSection(entry.section);
      ++deleted;
    }
  }
  return deleted;
}

DeletionRecord ParseDeletionRecord(std::string_view bytes) {
  DeletionRecord record;
  if (bytes.empty()) return record;
  // An upper bound, as the format line and the time lines end in LF too; the vector does not grow
  // again while reading.
  record.entries.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  std::optional<int64_t> time;
  bool first = true;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      record.cutShort = true;  // a line without its end may be cut anywhere
      break;
    }
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (std::exchange(first, false)) {
      // A wrong first line is noted and never tried as an entry, but the lines after it are still
      // read.
      if (line != kFormatLine) {
        record.unknownFormat = true;
        ++record.unreadLines;
      }
      continue;
    }
    if (!line.empty() && line.front() == kTimeMark) {
      // A time that does not read clears the one before it, so the entries below count as unread
      // instead of getting a wrong time.
      time = ReadTime(line.substr(1));
      if (!time) ++record.unreadLines;
      continue;
    }
    std::optional<RecordedDeletion> entry;
    if (time) entry = ReadEntry(line, *time);
    if (!entry) {
      ++record.unreadLines;
      continue;
    }
    record.entries.push_back(std::move(*entry));
  }
  return record;
}

namespace {

void WriteEntry(const RecordedDeletion& entry, std::string& text) {
  WriteHex(entry.digest.high, 16, text);
  WriteHex(entry.digest.low, 16, text);
  text += ' ';
  WriteName(entry.section, text);
  text += '\n';
}

void WriteTime(int64_t time, std::string& text) {
  text += kTimeMark;
  text += std::to_string(time);
  text += '\n';
}

}  // namespace

std::string DeletionRecordText(const DeletionRecord& record,
                               const std::vector<RecordedDeletion>& added, int64_t now) {
  std::vector<const RecordedDeletion*> kept;
  kept.reserve(record.entries.size() + added.size());
  for (const RecordedDeletion& entry : record.entries) {
    if (WithinDeletionRecordAge(entry.time, now)) kept.push_back(&entry);
  }
  const size_t keptBefore = kept.size();
  for (const RecordedDeletion& entry : added) kept.push_back(&entry);
  // The surplus is cut from the front, where the earliest written stand: 199,999 kept and 3 added
  // make 200,002, so the first 2 go.
  const size_t dropped =
      kept.size() > kDeletionRecordEntries ? kept.size() - kDeletionRecordEntries : 0;

  std::string text;
  text.reserve(kFormatLine.size() + 1 + (kept.size() - dropped) * (kDigestDigits + 16));
  text += kFormatLine;
  text += '\n';
  std::optional<int64_t> written;
  for (size_t index = dropped; index < kept.size(); ++index) {
    const RecordedDeletion& entry = *kept[index];
    // The time stored in an added entry is not used; its place after the kept ones gives it `now`.
    const int64_t time = index < keptBefore ? entry.time : now;
    // Entries timed 100, 100 and 200 take two time lines. `written` starts empty, so the first
    // entry gets one whatever its time.
    if (written != time) {
      WriteTime(time, text);
      written = time;
    }
    WriteEntry(entry, text);
  }
  return text;
}

bool TakesAppendedEntries(const DeletionRecord& record, size_t added) {
  const size_t inFile = record.entries.size() + record.pastAge;
  // A record cut short cannot be appended to, as the new time line would join the unfinished one.
  // With 400 entries in the file, 100 past their age still allow an append and 101 do not.
  return !record.damaged() && inFile + added <= kDeletionRecordEntries &&
         record.pastAge * 4 <= inFile;
}

// Has no format line, so it belongs after a record that already begins with one.
std::string DeletionRecordBatch(const std::vector<RecordedDeletion>& added, int64_t now) {
  std::string text;
  text.reserve(24 + added.size() * (kDigestDigits + 16));
  WriteTime(now, text);
  for (const RecordedDeletion& entry : added) WriteEntry(entry, text);
  return text;
}

int64_t DeletionRecordNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace psrl::profile

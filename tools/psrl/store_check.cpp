#include "store_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "arguments.h"
#include "files/profile_access.h"
#include "files/profile_functions.h"
#include "files/session_store.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "profile_engine/encoded_text.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"
#include "session_keys.h"
#include "system.h"

namespace psrl::tool {
namespace {

using profile::TrimProfileText;

// Lines are shown in messages up to this many characters.
constexpr size_t kShownLength = 60;

std::string Shown(std::u16string_view text) {
  std::string shown = ToDisplayText(std::u16string(text.substr(0, kShownLength)));
  if (text.size() > kShownLength) {
    shown += "...";
  }
  return "'" + shown + "'";
}

std::string Lines(uint32_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (platform::IsHighSurrogate(text[at]) && at + 1 < text.size() &&
        platform::IsLowSurrogate(text[at + 1])) {
      ++at;
    } else if (platform::IsSurrogate(text[at])) {
      return true;
    }
  }
  return false;
}

struct Section {
  std::u16string name;
  uint32_t line = 0;
  std::map<std::u16string, uint32_t> keys;  // folded name -> line of the key that is read
};

// The line-by-line reading, with the state of where the lines belong.
class StoreReader {
 public:
  void Line(uint32_t number, std::u16string_view text);
  StoreCheck Finish(std::string encoding);

 private:
  enum class Place { kBeforeFirstSection, kSection, kUnnamedSection };

  void Report(std::string kind, uint32_t line, std::string message) {
    result_.problems.push_back(
        {std::move(kind), line,
         place_ == Place::kSection ? ToDisplayText(sections_.back().name) : std::string(),
         std::move(message)});
  }
  void Header(uint32_t number, std::u16string_view text, size_t close);
  void KeyLine(uint32_t number, std::u16string_view text);
  void Value(uint32_t number, const SessionKey& key, std::u16string_view name,
             std::u16string_view value);
  // Says what became of the lines since the last broken header or unnamed section.
  void CloseRegion(uint32_t lastLine);
  std::string Where() const {
    return place_ == Place::kSection ? "keys of section " + Shown(sections_.back().name)
                                     : "outside any section";
  }

  Place place_ = Place::kBeforeFirstSection;
  std::vector<Section> sections_;
  uint32_t lastLine_ = 0;
  // A header without its ']', or a section with an empty name, and the lines under it.
  std::optional<uint32_t> brokenHeader_;
  std::u16string brokenText_;
  std::optional<uint32_t> unnamedHeader_;
  uint32_t caughtLines_ = 0;
  StoreCheck result_;
};

void StoreReader::Line(uint32_t number, std::u16string_view line) {
  const std::u16string_view text = TrimProfileText(line);
  if (text.empty()) {
    return;
  }
  if (HasLoneSurrogate(text)) {
    Report("not-text", number,
           "the line holds bytes that are not text in the file's encoding: names keep them, "
           "report lines show each as U+FFFD (or '?')");
  }
  const size_t close = text.rfind(u']');
  if (text.front() == u'[' && close != std::u16string_view::npos) {
    Header(number, text, close);
  } else {
    KeyLine(number, text);
  }
  lastLine_ = number;
}

void StoreReader::Header(uint32_t number, std::u16string_view text, size_t close) {
  CloseRegion(lastLine_);
  const std::u16string_view name = TrimProfileText(text.substr(1, close - 1));
  const std::u16string_view after = TrimProfileText(text.substr(close + 1));
  if (name.empty()) {
    place_ = Place::kUnnamedSection;
    unnamedHeader_ = number;
    return;
  }
  place_ = Place::kSection;
  sections_.push_back({std::u16string(name), number, {}});
  ++result_.sessions;
  if (!after.empty()) {
    Report("ignored-line", number,
           "the text after the section's last ']' is ignored: " + Shown(after));
  }
}

void StoreReader::KeyLine(uint32_t number, std::u16string_view text) {
  if (place_ == Place::kUnnamedSection) {
    ++caughtLines_;
    return;
  }
  if (text.front() == u'[' && !brokenHeader_) {
    // No ']': a key line, and the lines up to the next header go with it.
    brokenHeader_ = number;
    brokenText_ = text;
    caughtLines_ = 0;
    return;
  }
  if (brokenHeader_) {
    ++caughtLines_;
  }
  if (place_ == Place::kBeforeFirstSection) {
    // Lines before the first section are read by nobody; ';' lines there are comments.
    if (!brokenHeader_ && text.front() != u';') {
      Report("ignored-line", number,
             "the line is outside any section and is ignored: " + Shown(text));
    }
    return;
  }
  const size_t equals = text.find(u'=');
  const std::u16string_view name = TrimProfileText(text.substr(0, equals));
  const std::u16string_view value = equals == std::u16string_view::npos
                                        ? std::u16string_view()
                                        : TrimProfileText(text.substr(equals + 1));
  const SessionKey* const key = FindSessionKey(name);
  if (key == nullptr) {
    if (!brokenHeader_) {
      Report("unread-key", number,
             "the library does not read " +
                 (name.empty() ? std::string("a key without a name") : "key " + Shown(name)) +
                 (text.front() == u';' ? " (a ';' line is a key to the profile reader)" : ""));
    }
    return;
  }
  Section& section = sections_.back();
  const auto [first, inserted] = section.keys.emplace(profile::FoldName(name), number);
  if (!inserted) {
    if (!brokenHeader_) {
      Report("twin-key", number,
             "a second " + Shown(name) + " in the section is ignored: the library reads line " +
                 std::to_string(first->second) + "'s");
    }
    return;
  }
  if (brokenHeader_) {
    Report("caught-key", number,
           Shown(text) + " is read as a value of section " + Shown(section.name) +
               ": it follows the broken header on line " + std::to_string(*brokenHeader_));
  }
  Value(number, *key, name, value);
}

void StoreReader::Value(uint32_t number, const SessionKey& key, std::u16string_view name,
                        std::u16string_view value) {
  const std::u16string readBack = profile::ValueAsReadBack(value);
  if (!key.integer) {
    if (readBack.size() > kMaxProfileValueLength) {
      Report("cut-value", number,
             ToDisplayText(std::u16string(name)) + " has " + std::to_string(readBack.size()) +
                 " characters: the library reads its first " +
                 std::to_string(kMaxProfileValueLength));
    }
    return;
  }
  const IntegerReading reading = ReadIntegerValue(key, value);
  const std::string message = DescribeIntegerReading(ToDisplayText(std::u16string(name)),
                                                     ToDisplayText(readBack), key, reading);
  if (message.empty()) {
    return;
  }
  const char* const kind = reading.verdict == IntegerReading::Verdict::kOutOfRange ? "wrapped-value"
                           : reading.verdict == IntegerReading::Verdict::kNotWhole ? "not-a-number"
                                                                                   : "cut-value";
  Report(kind, number, message);
}

void StoreReader::CloseRegion(uint32_t lastLine) {
  if (brokenHeader_) {
    std::string message = Shown(brokenText_) + " has no ']', so it is no section header";
    if (caughtLines_ > 0) {
      message += ": it and the " + Lines(caughtLines_) + " after it, up to line " +
                 std::to_string(lastLine) + ", are ";
    } else {
      message += ": it is one of the ";
    }
    message += Where();
    message += place_ == Place::kSection ? ", removed with it" : ", and ignored";
    Report("broken-header", *brokenHeader_, std::move(message));
    brokenHeader_.reset();
  }
  if (unnamedHeader_) {
    result_.problems.push_back(
        {"unnamed-section", *unnamedHeader_, "",
         "a section with an empty name is never listed, reported or removed" +
             (caughtLines_ > 0 ? ": the " + Lines(caughtLines_) + " under it, up to line " +
                                     std::to_string(lastLine) +
                                     (caughtLines_ == 1 ? ", is" : ", are") + " never read"
                               : std::string())});
    unnamedHeader_.reset();
  }
  caughtLines_ = 0;
}

StoreCheck StoreReader::Finish(std::string encoding) {
  CloseRegion(lastLine_);
  // Sections whose names the library cannot tell apart: a report takes the first.
  std::map<std::u16string, const Section*> firstOfName;
  for (const Section& section : sections_) {
    const auto [first, inserted] =
        firstOfName.emplace(files::ProfileNameKey(section.name.c_str()), &section);
    if (!inserted) {
      result_.problems.push_back(
          {"twin-section", section.line, ToDisplayText(section.name),
           "section " + Shown(section.name) + " has the same name to the library as " +
               Shown(first->second->name) + " on line " + std::to_string(first->second->line) +
               ": a report takes the first, and this one only after the first is gone"});
    } else if (IsSessionLive(section.name)) {
      result_.live.push_back({"live", section.line, ToDisplayText(section.name),
                              "session " + Shown(section.name) +
                                  " is live: reports skip it until its recorder lets it go"});
    }
  }
  std::stable_sort(result_.problems.begin(), result_.problems.end(),
                   [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
  result_.encoding = std::move(encoding);
  return std::move(result_);
}

}  // namespace

StoreCheck CheckStoreBytes(std::string_view bytes) {
  const profile::TextLayout layout = profile::DetectLayout(bytes);
  std::u16string text;
  std::string encoding;
  switch (layout.encoding) {
    case profile::ProfileEncoding::kUtf8:
    case profile::ProfileEncoding::kAnsi:
      encoding = UnmarkedProfileEncoding() + " (no byte-order mark)";
      break;
    case profile::ProfileEncoding::kUtf8WithBom:
      encoding = "UTF-8 (byte-order mark EF BB BF)";
      break;
    case profile::ProfileEncoding::kUtf16Le:
      encoding = "UTF-16LE (byte-order mark FF FE)";
      break;
    case profile::ProfileEncoding::kUtf16Be:
      encoding = "UTF-16BE (byte-order mark FE FF)";
      break;
  }
  // Decoded as the engine decodes it, the platform's text without a mark included.
  const profile::EncodedText encoded(bytes, layout.encoding);
  const auto size = static_cast<uint32_t>(bytes.size());
  text = encoded.Decode(layout.textBegin, size - (size - layout.textBegin) % layout.unit);

  // Lines numbered as an editor numbers them: CR LF, LF and CR each end one.
  StoreReader reader;
  uint32_t number = 1;
  size_t begin = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && !profile::IsLineBreak(text[at])) {
      continue;
    }
    reader.Line(number, std::u16string_view(text).substr(begin, at - begin));
    ++number;
    if (at + 1 < text.size() && text[at] == u'\r' && text[at + 1] == u'\n') {
      ++at;
    }
    begin = at + 1;
  }
  return reader.Finish(std::move(encoding));
}

}  // namespace psrl::tool

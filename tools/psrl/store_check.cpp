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

// The keys without which a session's tally is wrong: the game's path and module name make
// the tally's key (sessions without them all fall into one), and the playing time its sum.
constexpr const char16_t* kTallyKeys[] = {u"GameFullPath", u"GameModuleName", u"GamingTime"};

// The text up to its first NUL, which is as far as the library's names and values reach.
std::u16string_view UpToNul(std::u16string_view text) {
  return text.substr(0, std::min(text.find(u'\0'), text.size()));
}

// The line-by-line reading, with the state of where the lines belong.
class StoreReader {
 public:
  void Line(uint32_t number, std::u16string_view text);
  // Whether the file's last line ended with a line break.
  StoreCheck Finish(std::string encoding, bool endsWithLineBreak);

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
  // A copy: the decoded lines are gone by the time Finish shows the last one.
  std::u16string lastText_;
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
  lastText_.assign(text);
}

void StoreReader::Header(uint32_t number, std::u16string_view text, size_t close) {
  CloseRegion(lastLine_);
  const std::u16string_view written = TrimProfileText(text.substr(1, close - 1));
  const std::u16string_view name = UpToNul(written);
  const std::u16string_view after = TrimProfileText(text.substr(close + 1));
  if (name.size() != written.size()) {
    result_.problems.push_back(
        {"cut-at-nul", number, ToDisplayText(std::u16string(name)),
         "the section's name holds a NUL character: the library takes only what comes before "
         "it, " +
             (name.empty() ? std::string("nothing, and never lists the section") : Shown(name))});
  }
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
  std::u16string_view value = equals == std::u16string_view::npos
                                  ? std::u16string_view()
                                  : TrimProfileText(text.substr(equals + 1));
  if (UpToNul(value).size() != value.size() && place_ == Place::kSection) {
    value = UpToNul(value);
    Report("cut-at-nul", number,
           "the value of " + (name.empty() ? std::string("a key without a name") : Shown(name)) +
               " holds a NUL character: the library reads only what comes before it, " +
               Shown(value));
  }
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

StoreCheck StoreReader::Finish(std::string encoding, bool endsWithLineBreak) {
  CloseRegion(lastLine_);
  // A finished session without the keys its tally needs; and the last section, when the
  // file stops inside its last line, as a write that was cut short leaves it.
  for (const Section& section : sections_) {
    if (IsSessionLive(section.name)) {
      continue;
    }
    std::string missing;
    for (const char16_t* key : kTallyKeys) {
      if (!section.keys.contains(profile::FoldName(key))) {
        missing += (missing.empty() ? "" : ", ") + ToDisplayText(key);
      }
    }
    const bool last = &section == &sections_.back() && place_ == Place::kSection;
    if (last && !endsWithLineBreak) {
      result_.problems.push_back(
          {"cut-off", section.line, ToDisplayText(section.name),
           "the file ends inside session " + Shown(section.name) + ", in " + Shown(lastText_) +
               " without a line break: it looks cut off by a write that stopped, yet a report "
               "takes it as finished and delivers it as it is" +
               (missing.empty() ? std::string() : " (without " + missing + ")")});
    } else if (!missing.empty()) {
      result_.problems.push_back(
          {"missing-key", section.line, ToDisplayText(section.name),
           "session " + Shown(section.name) + " has no " + missing +
               ": its report line shows them empty or 0, in one tally with every other session "
               "that lacks the same"});
    }
  }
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

namespace {

std::string EncodingName(profile::ProfileEncoding encoding) {
  switch (encoding) {
    case profile::ProfileEncoding::kUtf8WithBom:
      return "UTF-8 (byte-order mark EF BB BF)";
    case profile::ProfileEncoding::kUtf16Le:
      return "UTF-16LE (byte-order mark FF FE)";
    case profile::ProfileEncoding::kUtf16Be:
      return "UTF-16BE (byte-order mark FE FF)";
    case profile::ProfileEncoding::kUtf8:
    case profile::ProfileEncoding::kAnsi:
      break;
  }
  return UnmarkedProfileEncoding() + " (no byte-order mark)";
}

// Decodes `bytes` as the engine does, the platform's text without a mark included, and
// calls `line(number, text)` for each line, numbered as an editor numbers them: CR LF, LF
// and CR each end one. Returns whether the last line ended with a line break.
template <typename Line>
bool ForEachLine(std::string_view bytes, Line&& line) {
  const profile::TextLayout layout = profile::DetectLayout(bytes);
  const profile::EncodedText encoded(bytes, layout.encoding);
  const auto size = static_cast<uint32_t>(bytes.size());
  const std::u16string text =
      encoded.Decode(layout.textBegin, size - (size - layout.textBegin) % layout.unit);
  uint32_t number = 1;
  size_t begin = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && !profile::IsLineBreak(text[at])) {
      continue;
    }
    line(number, std::u16string_view(text).substr(begin, at - begin));
    ++number;
    if (at + 1 < text.size() && text[at] == u'\r' && text[at + 1] == u'\n') {
      ++at;
    }
    begin = at + 1;
  }
  return text.empty() || profile::IsLineBreak(text.back());
}

}  // namespace

std::string UnmarkedUtf16(std::string_view bytes) {
  const profile::ProfileEncoding encoding = profile::DetectLayout(bytes).encoding;
  if (encoding != profile::ProfileEncoding::kUtf8 && encoding != profile::ProfileEncoding::kAnsi) {
    return {};
  }
  // Text of Latin letters in UTF-16 has a zero in every other byte, and text in any 8-bit
  // encoding hardly any.
  constexpr size_t kLooked = 4096;
  size_t zeros[2] = {0, 0};
  const size_t looked = std::min(bytes.size(), kLooked) & ~size_t{1};
  for (size_t at = 0; at < looked; ++at) {
    zeros[at % 2] += bytes[at] == '\0' ? 1 : 0;
  }
  const size_t half = looked / 2;
  if (half < 2) {
    return {};
  }
  if (zeros[1] * 2 >= half && zeros[0] * 8 < half) {
    return "UTF-16LE";
  }
  if (zeros[0] * 2 >= half && zeros[1] * 8 < half) {
    return "UTF-16BE";
  }
  return {};
}

StoreCheck CheckStoreBytes(std::string_view bytes) {
  StoreReader reader;
  const bool endsWithLineBreak = ForEachLine(
      bytes, [&reader](uint32_t number, std::u16string_view text) { reader.Line(number, text); });
  StoreCheck result =
      reader.Finish(EncodingName(profile::DetectLayout(bytes).encoding), endsWithLineBreak);
  const std::string utf16 = UnmarkedUtf16(bytes);
  if (!utf16.empty()) {
    // One finding instead of one for each of its lines, which say nothing useful.
    result.problems = {
        {"utf16-without-bom", 0, "",
         "the file looks like " + utf16 +
             " text without a byte-order mark: the library reads "
             "it as " +
             UnmarkedProfileEncoding() + " and finds " + std::to_string(result.sessions) +
             " session" + (result.sessions == 1 ? "" : "s") + " in it; add the mark (" +
             (utf16 == "UTF-16LE" ? "FF FE" : "FE FF") + ") at its start, or write it as UTF-8"}};
  }
  return result;
}

std::vector<CheckFinding> CheckControlBytes(std::string_view bytes, bool reportingOn) {
  // Names as the library compares them, and as an operator may have meant them: blanks,
  // '_' and '-' aside.
  const auto loosely = [](std::u16string_view name) {
    std::u16string folded = profile::FoldName(std::u16string(name));
    std::erase_if(folded,
                  [](char16_t c) { return c == u' ' || c == u'_' || c == u'-' || c == u'\t'; });
    return folded;
  };
  const std::u16string controlSection = profile::FoldName(u"Ctrl");
  const std::u16string switchKey = profile::FoldName(u"UploadPSR");
  std::vector<CheckFinding> findings;
  std::u16string section;       // the folded name of the section lines belong to
  std::u16string sectionShown;  // as written
  bool inSection = false;
  bool controlSeen = false;     // a [Ctrl] section came before this one
  bool inFirstControl = false;  // the lines are in the first [Ctrl] section
  uint32_t readAt = 0;          // the line of the UploadPSR the library reads; 0: none yet
  uint32_t brokenAt = 0;        // the line of a header without ']' that lines belong to; 0: none
  std::string brokenText;
  const std::string outcome = std::string("; reporting is ") + (reportingOn ? "on" : "off");
  ForEachLine(bytes, [&](uint32_t number, std::u16string_view line) {
    const std::u16string_view text = TrimProfileText(line);
    if (text.empty()) {
      return;
    }
    const size_t close = text.rfind(u']');
    if (text.front() == u'[' && close != std::u16string_view::npos) {
      const std::u16string_view name = TrimProfileText(text.substr(1, close - 1));
      section = profile::FoldName(std::u16string(name));
      sectionShown = name;
      inSection = !name.empty();
      inFirstControl = section == controlSection && !controlSeen;
      controlSeen = controlSeen || section == controlSection;
      brokenAt = 0;
      return;
    }
    if (text.front() == u'[') {
      brokenAt = number;
      brokenText = ToDisplayText(std::u16string(text));
      if (loosely(text.substr(1)) == loosely(u"Ctrl")) {
        findings.push_back({"broken-header", number, "",
                            Shown(text) +
                                " has no ']', so it is no section header: the lines under it are " +
                                (inSection ? "keys of section " + Shown(sectionShown)
                                           : std::string("in no section"))});
      }
      return;
    }
    const size_t equals = text.find(u'=');
    const std::u16string_view name = TrimProfileText(text.substr(0, equals));
    if (loosely(name) != loosely(u"UploadPSR")) {
      return;
    }
    std::string why;
    if (brokenAt != 0) {
      why = "it follows '" + brokenText + "' on line " + std::to_string(brokenAt) +
            ", which has no ']', so it belongs to " +
            (inSection ? "section " + Shown(sectionShown) : std::string("no section"));
    } else if (!inSection) {
      why = "it is in no section; the library reads it in [Ctrl] only";
    } else if (section != controlSection) {
      why = "it is in section " + Shown(sectionShown) + "; the library reads it in [Ctrl] only";
    } else if (!inFirstControl) {
      why = "it is in a second [Ctrl] section; the library reads the first one only";
    } else if (profile::FoldName(std::u16string(name)) != switchKey) {
      why = "its name is " + Shown(name) + "; the library reads UploadPSR only, written so";
    } else if (readAt != 0) {
      why = "it is a second UploadPSR; the library reads line " + std::to_string(readAt) + "'s";
    } else {
      readAt = number;
      return;
    }
    findings.push_back({"switch-ignored", number, ToDisplayText(sectionShown),
                        Shown(text) + " is ignored: " + why + outcome});
  });
  return findings;
}

}  // namespace psrl::tool

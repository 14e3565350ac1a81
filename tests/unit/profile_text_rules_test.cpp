// The rules of profile text that differ by platform (platform/text_rules.h), as the engine
// applies them: how far names fold, in every form a name takes, and how a file without a
// byte-order mark reads; and the rules shared by both, where two code paths apply one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "files/profile_functions.h"
#include "platform/platform.h"
#include "platform/text_rules.h"
#include "profile_engine/encoded_text.h"
#include "profile_engine/found_value.h"
#include "profile_engine/profile_document.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"
#include "support/platform_cases.h"
#include "support/store_file.h"

namespace psrl::profile {
namespace {

using psrl::testing::AppliesHere;
using psrl::testing::Platforms;

std::string Utf16(std::u16string_view text, bool littleEndian) {
  return psrl::testing::Utf16WithBom(text, littleEndian);
}
std::string Utf8WithMark(std::u16string_view text) {
  return "\xEF\xBB\xBF" + EncodedText({}, ProfileEncoding::kUtf8).Encode(text);
}

bool IsAscii(std::u16string_view text) {
  for (const char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

enum class OnWindows { kApart, kSame, kAsTheTablesSay };

struct FoldCase {
  const char16_t* one;
  const char16_t* other;
  bool sameOnLinux;
  OnWindows onWindows;
};

// Linux folds A-Z only. Windows folds as files::ProfileNameKey does: lower case, then
// upper case, with the invariant tables. The letters whose mappings leave their script
// (KELVIN SIGN to k, dotless i to I, long s to S) are joined by Windows' tables and left
// apart by Wine's, so for them the tables decide. (Wine's own profile functions fold A-Z
// only; the differential test keeps that difference.)
constexpr FoldCase kFoldCases[] = {
    {u"Sess", u"SESS", true, OnWindows::kSame},
    {u" padded\t", u"PADDED", true, OnWindows::kSame},
    {u"S1", u"S2", false, OnWindows::kApart},
    {u"\u00E9t\u00E9", u"\u00C9T\u00C9", false, OnWindows::kSame},
    {u"\u00FF", u"\u0178", false, OnWindows::kSame},
    {u"\u0416", u"\u0436", false, OnWindows::kSame},       // Cyrillic
    {u"\u03C3", u"\u03A3", false, OnWindows::kSame},       // Greek sigma
    {u"\uFF41", u"\uFF21", false, OnWindows::kSame},       // fullwidth a
    {u"k", u"\u212A", false, OnWindows::kAsTheTablesSay},  // KELVIN SIGN lowers to k
    {u"\u0131", u"I", false, OnWindows::kAsTheTablesSay},  // dotless i uppers to I
    {u"s", u"\u017F", false, OnWindows::kAsTheTablesSay},  // long s uppers to S
    {u"\u00DF", u"ss", false, OnWindows::kApart},          // no folding changes the length
    {u"\u00E9", u"e", false, OnWindows::kApart},           // accents stay
    {u"X\xDCE4", u"X\xDCC4", false, OnWindows::kApart},    // Linux's escaped bytes: never folded
};

bool SameHere(const FoldCase& c) {
  if (!AppliesHere(Platforms::kWindowsOnly)) {
    return c.sameOnLinux;
  }
  switch (c.onWindows) {
    case OnWindows::kApart:
      return false;
    case OnWindows::kSame:
      return true;
    case OnWindows::kAsTheTablesSay:
      break;
  }
  return files::ProfileNameKey(c.one) == files::ProfileNameKey(c.other);
}

TEST(ProfileTextRulesTest, NamesFoldAsThePlatformFolds) {
  for (const FoldCase& c : kFoldCases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - kFoldCases));
    const bool same = SameHere(c);
    EXPECT_EQ(SameName(c.one, c.other), same);
    // files::ProfileNameKey, which groups sections for a report, agrees.
    EXPECT_EQ(files::ProfileNameKey(c.one) == files::ProfileNameKey(c.other), same);
    for (const ProfileEncoding encoding :
         {ProfileEncoding::kUtf8WithBom, ProfileEncoding::kUtf16Le, ProfileEncoding::kUtf16Be}) {
      const ProfileName one(c.one, encoding);
      const ProfileName other(c.other, encoding);
      EXPECT_EQ(one.SameAs(other), same);
      if (same) {
        EXPECT_EQ(one.hash(), other.hash());
      }
    }
  }
}

TEST(ProfileTextRulesTest, AFileFindsANameInEveryEncoding) {
  for (const FoldCase& c : kFoldCases) {
    const bool same = SameHere(c);
    for (const bool utf16 : {false, true}) {
      for (const bool swap : {false, true}) {
        const std::u16string_view inFile = swap ? c.other : c.one;
        const std::u16string_view asked = swap ? c.one : c.other;
        // Appended to, which GCC 12 at -O3 does not misread as overlapping copies.
        const std::u16string text = std::u16string(u"[")
                                        .append(inFile)
                                        .append(u"]\r\nk=v\r\n[")
                                        .append(TrimProfileText(inFile))
                                        .append(u"2]\r\nk=w\r\n");
        const std::string bytes = utf16 ? Utf16(text, true) : Utf8WithMark(text);
        SCOPED_TRACE(::testing::Message()
                     << "utf16 " << utf16 << " swap " << swap << " case " << (&c - kFoldCases));
        // An ASCII name finds only names of as many bytes (profile_name.h): in UTF-8 the
        // letters that fold into ASCII take more.
        const bool found =
            same &&
            (utf16 || !IsAscii(asked) ||
             TrimProfileText(asked).size() ==
                 EncodedText({}, ProfileEncoding::kUtf8).Encode(TrimProfileText(inFile)).size());
        const ProfileDocument document(bytes);
        EXPECT_EQ(document.FindValue(asked, u"K").value_or(u"-"), found ? u"v" : u"-");
        EXPECT_EQ(
            document.FindValue(std::u16string(TrimProfileText(asked)) + u"2", u"k").value_or(u"-"),
            found ? u"w" : u"-");

        // Key names, read one by one and as a report reads them, many at once.
        const std::u16string keyText = std::u16string(u"[s]\r\n").append(inFile).append(u"=x\r\n");
        const ProfileDocument keys(utf16 ? Utf16(keyText, true) : Utf8WithMark(keyText));
        EXPECT_EQ(keys.FindValue(u"s", asked).value_or(u"-"), found ? u"x" : u"-");
        const ProfileName names[] = {ProfileName(u"other", keys.encoding()),
                                     ProfileName(asked, keys.encoding())};
        bool read[2] = {};
        FoundValue values[2];
        keys.ReadValues(keys.FindSection(u"s"), names, read, values);
        EXPECT_FALSE(read[0]);
        EXPECT_EQ(read[1], found);
      }
    }
  }
}

TEST(ProfileTextRulesTest, UnmarkedTextIsThePlatformsOwn) {
  const TextLayout layout = DetectLayout("[s]\r\nk=v\r\n");
  EXPECT_EQ(layout.textBegin, 0u);
  EXPECT_EQ(layout.unit, 1u);
  EXPECT_EQ(layout.encoding,
            AppliesHere(Platforms::kWindowsOnly) ? ProfileEncoding::kAnsi : ProfileEncoding::kUtf8);
  // ASCII reads as itself in every ANSI code page, and comes back as the same bytes.
  const EncodedText text("key=Value 7", layout.encoding);
  EXPECT_EQ(text.Decode(0, 11), u"key=Value 7");
  EXPECT_EQ(text.Encode(u"key=Value 7"), "key=Value 7");
}

struct QuoteCase {
  std::u16string value;  // as it stands in the file, trimmed
  std::u16string copied;
};

// One rule for quotes, whatever path copies the value: from text, or from bytes in each
// encoding.
TEST(ProfileTextRulesTest, OneMatchingPairOfOuterQuotesGoes) {
  const QuoteCase cases[] = {
      {u"\"x\"", u"x"},
      {u"'x'", u"x"},
      {u"\"x'", u"\"x'"},
      {u"\"", u"\""},
      {u"\"\"", u""},
      {u"''''", u"''"},
      {u"x\"", u"x\""},
      {u"\"\u00E9\"", u"\u00E9"},
      {u"'\u00E9 x'", u"\u00E9 x"},
  };
  for (const QuoteCase& c : cases) {
    char16_t buffer[16];
    EXPECT_EQ(std::u16string_view(buffer, CopyProfileValue(c.value, buffer, 16)), c.copied);
    for (const bool utf16 : {false, true}) {
      const std::string bytes = utf16 ? Utf16(c.value, true) : Utf8WithMark(c.value);
      const ProfileEncoding encoding =
          utf16 ? ProfileEncoding::kUtf16Le : ProfileEncoding::kUtf8WithBom;
      const auto mark = static_cast<uint32_t>(utf16 ? 2 : 3);
      const FoundValue found(EncodedText(bytes, encoding), mark,
                             static_cast<uint32_t>(bytes.size()));
      EXPECT_EQ(std::u16string_view(buffer, found.CopyTo(buffer, 16)), c.copied);
    }
  }
}

}  // namespace
}  // namespace psrl::profile

// The profile engine's name hash: SipHash as published, keyed per process, and equal
// for a name in every form it takes (asked for, or in a file of any encoding).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "profile_engine/name_hash.h"
#include "profile_engine/profile_name.h"

namespace psrl::profile {
namespace {

// The reference vectors of SipHash-2-4 (key 00..0F, message 00 01 02 ...), fed as
// little-endian 16-bit units.
TEST(ProfileNameHashTest, SipHashMatchesTheReferenceVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  const std::pair<uint32_t, uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {3, 0xcbc9466e58fee3ceULL}, {8, 0x3f2acc7f57c29bdbULL}};
  for (const auto& [units, expected] : vectors) {
    SCOPED_TRACE(units);
    SipHasher<2, 4> hasher(key);
    for (uint32_t i = 0; i < units; ++i) {
      hasher.Add(static_cast<char16_t>((2 * i) | ((2 * i + 1) << 8)));
    }
    EXPECT_EQ(hasher.Finish(), expected);
  }
}

TEST(ProfileNameHashTest, TheKeyIsDrawnOncePerProcess) {
  const SipKey& key = ProcessNameHashKey();
  EXPECT_EQ(&key, &ProcessNameHashKey());
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
}

std::string Utf16(std::u16string_view text, bool littleEndian) {
  std::string bytes;
  for (const char16_t c : text) {
    const auto low = static_cast<char>(c & 0xFF);
    const auto high = static_cast<char>(c >> 8);
    bytes += littleEndian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// A name asked for and the same name in a file hash alike, whatever the encoding; the
// name index relies on it to find sections at all.
TEST(ProfileNameHashTest, EqualNamesHashEquallyInEveryForm) {
  struct Case {
    const char* name;
    std::u16string asked;
    std::string utf8;  // the name in a UTF-8 file
  };
  const Case cases[] = {
      {"ASCII, other case", u"SeSSion-1", "session-1"},
      {"ASCII next to A-Z and a-z, folded four at a time", u"@az[`AZ{0~\x7F", "@AZ[`az{0~\x7F"},
      {"shorter than four", u"aB", "Ab"},
      {"non-ASCII", u"GR\u00FC\u00DFE",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"bytes that are not UTF-8", u"X\xDCE4y", "x\xE4Y"},
      {"a supplementary character", u"g\U0001F3AE", "G\xF0\x9F\x8E\xAE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileName utf8Name(c.asked, ProfileEncoding::kUtf8);
    const EncodedText utf8(c.utf8, ProfileEncoding::kUtf8);
    const auto utf8Size = static_cast<uint32_t>(c.utf8.size());
    EXPECT_EQ(utf8Name.hash(), HashNameIn(utf8, 0, utf8Size));
    EXPECT_TRUE(utf8Name.Matches(utf8, 0, utf8Size));
    const std::u16string inFile = utf8.Decode(0, utf8Size);
    for (const bool littleEndian : {true, false}) {
      const std::string bytes = Utf16(inFile, littleEndian);
      const EncodedText utf16(bytes,
                              littleEndian ? ProfileEncoding::kUtf16Le : ProfileEncoding::kUtf16Be);
      const auto size = static_cast<uint32_t>(bytes.size());
      EXPECT_EQ(ProfileName(c.asked, utf16.encoding()).hash(), HashNameIn(utf16, 0, size));
      EXPECT_TRUE(ProfileName(c.asked, utf16.encoding()).Matches(utf16, 0, size));
    }
  }
}

}  // namespace
}  // namespace psrl::profile

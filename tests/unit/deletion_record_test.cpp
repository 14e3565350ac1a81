// The record of deleted sections: its text reads back exactly what was written, a damaged
// one reads as the entries it still holds, its bounds drop the oldest entries; and the
// content digest it keeps is the same on every build and for every layout of a section.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "profile_engine/deletion_record.h"
#include "profile_engine/profile_document.h"
#include "support/store_file.h"

namespace psrl::profile {
namespace {

// Checks the record's writer and parser against each other: DeletionRecordText turns a record, the
// new entries and a current time into text, and ParseDeletionRecord turns that text back into
// entries and damage flags. Only the damage cases spell the text out by hand. The current time is
// passed in, so no result depends on the machine's clock. The digest test instead parses bytes as
// a profile document and compares the digest of its section s with a fixed value.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = int64_t{24} * 60 * 60;

RecordedDeletion Entry(std::u16string name, uint64_t low = 1, int64_t time = kNow) {
  return {.time = time,
          .digest = {.high = 0x0123456789abcdefULL, .low = low},
          .section = std::move(name)};
}

// Names come in record order, so comparing them also checks that order is kept.
std::vector<std::u16string> Names(const DeletionRecord& record) {
  std::vector<std::u16string> names;
  for (const auto& entry : record.entries) names.push_back(entry.section);
  return names;
}

TEST(DeletionRecordTest, EveryNameAndDigestReadsBackAsWritten) {
  // The names hold what a line-based text could lose: spaces, the escape character itself, control
  // characters, and lone surrogates, which have no valid UTF-8 form. The digests include both
  // extremes of the low half.
  const std::vector<RecordedDeletion> added = {
      Entry(u"R000222", 0),
      Entry(u"with space and \\ backslash", UINT64_MAX),
      Entry(u"caf\u00e9 \u4e2d", 7),
      Entry(std::u16string(u"lone \xd800 and escaped byte \xdcff"), 8),
      Entry(u"tab\tand\x7f", 9),
  };
  const std::string text = DeletionRecordText({}, added, kNow);
  const DeletionRecord read = ParseDeletionRecord(text);
  EXPECT_FALSE(read.damaged());
  ASSERT_EQ(read.entries.size(), added.size());
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(read.entries[i].section, added[i].section);
    EXPECT_EQ(read.entries[i].digest, added[i].digest);
    EXPECT_EQ(read.entries[i].time, kNow);
  }
  // Kept entries keep their time; the new ones take now.
  const DeletionRecord again =
      ParseDeletionRecord(DeletionRecordText(read, {Entry(u"later")}, kNow + 60));
  ASSERT_EQ(again.entries.size(), added.size() + 1);
  EXPECT_EQ(again.entries.front().time, kNow);
  EXPECT_EQ(again.entries.back().time, kNow + 60);
}

TEST(DeletionRecordTest, ADamagedRecordKeepsTheEntriesThatStillRead) {
  // The format as these cases use it: this first line, then "@" lines giving a time in seconds,
  // each followed by entries made of 32 lower-case hex digits, a space and the name.
  const std::string header = "psrl deleted sections 1\n";
  const std::string digest = "0123456789abcdef0000000000000001";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::u16string> names;
    // Set when the text does not end in a line end. Such a last line is dropped even if it looks
    // whole, since its name may have been longer; it does not count in unreadLines.
    bool cutShort = false;
    bool unknownFormat = false;
    // Whole lines that gave nothing. A bad time line takes its entries with it, so "@5x" and the
    // one entry after it make 2. An unknown first line counts as 1, yet the entries below it are
    // still read.
    size_t unreadLines = 0;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"whole", header + "@5\n" + digest + " a\n" + digest + " b\n", {u"a", u"b"}},
      {"the last line cut", header + "@5\n" + digest + " a\n" + digest + " b", {u"a"}, true},
      {"cut inside the digest", header + "@5\n" + digest + " a\n01234", {u"a"}, true},
      {"an entry before any time",
       header + digest + " a\n@5\n" + digest + " b\n",
       {u"b"},
       false,
       false,
       1},
      {"a digest that is not hex",
       header + "@5\n0123456789abcdeX0000000000000001 a\n",
       {},
       false,
       false,
       1},
      {"upper-case digits",
       header + "@5\n0123456789ABCDEF0000000000000001 a\n",
       {},
       false,
       false,
       1},
      {"a bad escape in the name", header + "@5\n" + digest + " a\\u12\n", {}, false, false, 1},
      {"no name", header + "@5\n" + digest + " \n", {}, false, false, 1},
      {"a bad time drops its entries", header + "@5x\n" + digest + " a\n", {}, false, false, 2},
      {"bytes that are no text", header + "@5\n" + digest + " \xff\xfe\n", {}, false, false, 1},
      {"another first line",
       "psrl deleted sections 2\n@5\n" + digest + " a\n",
       {u"a"},
       false,
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DeletionRecord read = ParseDeletionRecord(c.text);
    EXPECT_EQ(Names(read), c.names);
    EXPECT_EQ(read.cutShort, c.cutShort);
    EXPECT_EQ(read.unknownFormat, c.unknownFormat);
    EXPECT_EQ(read.unreadLines, c.unreadLines);
    // Rewritten, it holds what read, and nothing damaged.
    const DeletionRecord rewritten = ParseDeletionRecord(DeletionRecordText(read, {}, 5));
    // The rewrite takes 5 as the current time, matching the "@5" lines, so no entry is dropped for
    // its age.
    EXPECT_EQ(Names(rewritten), c.names);
    EXPECT_FALSE(rewritten.damaged());
  }
}

TEST(DeletionRecordTest, TheOldestEntriesGoByAgeAndByCount) {
  const int64_t age = kDeletionRecordAge.count();
  DeletionRecord record;
  // The bound is inclusive and works in both directions: an entry exactly `age` old stays and one
  // a second older goes, while a time ahead of the clock is kept by a day but not by more than
  // `age`.
  record.entries = {Entry(u"too old", 1, kNow - age - 1), Entry(u"just in time", 2, kNow - age),
                    Entry(u"a day ago", 3, kNow - kDay), Entry(u"clock ahead", 4, kNow + kDay),
                    Entry(u"clock far ahead", 5, kNow + age + 1)};
  EXPECT_EQ(Names(ParseDeletionRecord(DeletionRecordText(record, {Entry(u"new")}, kNow))),
            (std::vector<std::u16string>{u"just in time", u"a day ago", u"clock ahead", u"new"}));

  record.entries.clear();
  for (size_t i = 0; i < kDeletionRecordEntries; ++i) {
    // All times are equal, so only the count can drop entries. Names repeat after 26 entries, so
    // the low half of the digest carries the index and tells which ones are left.
    record.entries.push_back(Entry(std::u16string{u'S', static_cast<char16_t>(u'a' + i % 26)}, i));
  }
  const DeletionRecord full =
      ParseDeletionRecord(DeletionRecordText(record, {Entry(u"new 1"), Entry(u"new 2")}, kNow));
  // New entries count towards the limit: two added to a full record push out indexes 0 and 1,
  // leaving 2 in front.
  ASSERT_EQ(full.entries.size(), kDeletionRecordEntries);
  EXPECT_EQ(full.entries.front().digest.low, 2U);  // the two oldest went
  EXPECT_EQ(full.entries.back().section, u"new 2");
}

ContentDigest DigestOf(std::string_view bytes) {
  ProfileDocument document(bytes);
  const auto section = document.FindSection(u"s");
  // ASSERT_NE would not compile here, as it returns without a value; after a failure the digest is
  // still asked for.
  EXPECT_NE(section, ProfileDocument::kNoSection);
  return document.SectionDigest(section);
}

TEST(SectionDigestTest, TheSameOnEveryBuildAndInEveryLayout) {
  // Records written by one build are read by the others (the 32-bit library, the 64-bit
  // psrl command), so the digest is pinned.
  const ContentDigest pinned = DigestOf("[s]\r\nUserID=5\r\nGameName=Chess\r\nflag\r\n");
  // If this fails after a change to the digest, entries already on disk no longer match their
  // sections, and builds with and without the change disagree about the same store.
  EXPECT_EQ(pinned, (ContentDigest{.high = 0x583efdf36084e966ULL, .low = 0xdd1c8855b4383159ULL}))
      << std::hex << pinned.high << " " << pinned.low;
  // Differences that must not count: line ends, blank lines, spaces around names and values, a
  // missing last line end, neighbouring sections and a UTF-8 byte order mark.
  const std::vector<std::string> sameContent = {
      "[s]\nUserID=5\nGameName=Chess\nflag\n",
      "  [ s ]  \r\n\r\n UserID = 5 \r\n\tGameName=  Chess\r\nflag",
      "[other]\r\nk=v\r\n[s]\r\nUserID=5\r\nGameName=Chess\r\nflag\r\n[next]\r\n",
      "\xef\xbb\xbf[s]\r\nUserID=5\r\nGameName=Chess\r\nflag\r\n",
  };
  for (const std::string& bytes : sameContent) {
    EXPECT_EQ(DigestOf(bytes), pinned) << bytes;
  }
  // A writer keeps a file's encoding; UTF-16 reads alike in either byte order.
  const std::u16string text = u"[s]\r\nUserID=5\r\nGameName=Chess\r\nflag\r\n";
  EXPECT_EQ(DigestOf(testing::Utf16WithBom(text, true)),
            DigestOf(testing::Utf16WithBom(text, false)));
  // The encoding does count: the same characters in UTF-16 give another digest than in UTF-8.
  EXPECT_NE(DigestOf(testing::Utf16WithBom(text, true)), pinned);
  // The digest has to keep the bounds between names and values as well as their characters. With
  // the lines joined, UserID has the value "5GameName=Chess", which must differ from two separate
  // keys.
  const std::vector<std::string> otherContent = {
      "[s]\r\nUserID=5\r\nGameName=Chess\r\n",               // a key less
      "[s]\r\nUserID=5\r\nGameName=Chess\r\nflag=\r\n",      // an empty value is not none
      "[s]\r\nGameName=Chess\r\nUserID=5\r\nflag\r\n",       // another order
      "[s]\r\nUserID=5\r\nGameName=Chess2\r\nflag\r\n",      // another value
      "[s]\r\nUserID=5\r\nGameName=Che=ss\r\nflag\r\n",      // '=' inside a value
      "[s]\r\nUserID=5GameName=Chess\r\nflag\r\n",           // lines joined
      "[s]\r\nUserID=5\r\nGameName=Chess\r\nflag\r\nx\r\n",  // a key more
  };
  for (const std::string& bytes : otherContent) {
    EXPECT_NE(DigestOf(bytes), pinned) << bytes;
  }
}

}  // namespace
}  // namespace psrl::profile

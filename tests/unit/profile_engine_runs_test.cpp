// The profile engine's listings, changes and runs on real files, on every platform: what
// a run under the store's lock reads, when and how its changes reach the file, and that
// nothing is read or changed outside such a run. A call "on its own" is one call in a
// locked run of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/profile_functions.h"
#include "platform/file_layer.h"
#include "support/locked_run.h"
#include "support/profile_engine_fixture.h"
#include "support/temp_folder.h"

namespace psrl::files {
namespace {

using namespace engine_testing;

// ---- Listings ----

TEST_F(ProfileEngineTest, ListsSectionsInFileOrderWithDuplicates) {
  WriteFileBytes(File(), "k=0\n[alpha]\n[]\nx=1\n[ beta ]\n[ALPHA]\n");
  EXPECT_EQ(Sections(), (std::vector<std::u16string>{u"alpha", u"beta", u"ALPHA"}));
  EXPECT_TRUE(Sections("missing.ini").empty());
}

TEST_F(ProfileEngineTest, CutsTheSectionListLikeWindows) {
  WriteFileBytes(File(), "[alpha]\n[beta]\n");
  struct Case {
    uint32_t size;
    uint32_t expected;
    std::u16string content;  // the first `size` characters written
  };
  const Case cases[] = {
      {1, 0, std::u16string(1, 0)},
      {2, 0, std::u16string(2, 0)},
      {5, 3, std::u16string(u"alp\0\0", 5)},
      {7, 5, std::u16string(u"alpha\0\0", 7)},
      {8, 6, std::u16string(u"alpha\0\0\0", 8)},
      {12, 10, std::u16string(u"alpha\0beta\0\0", 12)},
      {13, 11, std::u16string(u"alpha\0beta\0\0#", 13)},  // fits: last character untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char16_t> buffer(c.size, u'#');
    EXPECT_EQ(
        Alone([&] { return PrivateProfileSectionNames(buffer.data(), c.size, Name().c_str()); }),
        c.expected);
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), c.content);
  }
  char16_t untouched = u'#';
  EXPECT_EQ(Alone([&] { return PrivateProfileSectionNames(&untouched, 0, Name().c_str()); }), 0u);
  EXPECT_EQ(untouched, u'#');
  EXPECT_EQ(Alone([&] { return PrivateProfileSectionNames(nullptr, 10, Name().c_str()); }), 0u);
}

// ---- Changes ----

TEST_F(ProfileEngineTest, RelativeNamesAreTakenFromTheCurrentDirectory) {
  WriteFileBytes(File("relative.ini"), "[s]\nk=here\n");
  const fs::path previous = fs::current_path();
  fs::current_path(folder_.path());
  char16_t buffer[16];
  bool deleted = false;
  {
    LockedRun run(u"relative.ini");
    PrivateProfileString(u"s", u"k", u"", buffer, 16, u"relative.ini");
    deleted = PrivateProfileDeleteSection(u"s", u"./relative.ini");
    EXPECT_EQ(run.End(), 0U);
  }
  fs::current_path(previous);
  EXPECT_EQ(std::u16string(buffer), u"here");
  EXPECT_TRUE(deleted);
  EXPECT_EQ(ReadFileBytes(File("relative.ini")), "");
}

TEST_F(ProfileEngineTest, ManyDeletionsInOneRunMakeOnePass) {
  std::string before;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string section =
        "[s" + std::to_string(i % 1000) + "]\r\nk=" + std::to_string(i) + "\r\n";
    before += section;
    // Each odd name is deleted twice: its first two of three occurrences go.
    if ((i % 1000) % 2 == 0 || i >= 2000) {
      expected += section;
    }
  }
  WriteFileBytes(File(), before);
  {
    const LockedRun run(Name());
    for (int i = 1; i < 1000; i += 2) {
      const std::u16string name = std::u16string(u"S").append(ToU16(std::to_string(i)));
      EXPECT_TRUE(Delete(name));
      EXPECT_TRUE(Delete(name));
    }
    EXPECT_EQ(Read(u"s1", u"k"), u"2001");
    EXPECT_EQ(Sections().size(), 2000u);
  }
  EXPECT_EQ(ReadFileBytes(File()), expected);
}

TEST_F(ProfileEngineTest, RefusesValuesThatWouldNotReadBack) {
  const std::string before = "[s]\nk=1\n";
  WriteFileBytes(File(), before);
  struct Case {
    std::u16string section;
    std::u16string key;
    std::u16string value;
  };
  const Case cases[] = {{u"", u"k", u"v"},     {u" ", u"k", u"v"},     {u"s", u"", u"v"},
                        {u"s", u"a=b", u"v"},  {u"s", u"[k]", u"v"},   {u"s\nt", u"k", u"v"},
                        {u"s", u"k\rj", u"v"}, {u"s", u"k", u"v\nw=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.section + u"|" + c.key + u"|" + c.value));
    EXPECT_FALSE(WriteValue(c.section, c.key, c.value));
    EXPECT_EQ(ReadFileBytes(File()), before);
  }
}

// ---- Runs ----

// Under the store's lock a run parses a file once, deletes in its copy at once, and names
// the deleted sections only when the changes must be replayed (a write, or a file that
// another writer changed).
TEST_F(ProfileEngineTest, ARunAppliesItsChangesOnceAtTheEnd) {
  const std::string before = "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n[also gone]\r\nk=3\r\n";
  WriteFileBytes(File(), before);
  LockedRun run(Name());
  EXPECT_EQ(Sections(), (std::vector<std::u16string>{u"keep", u"gone", u"also gone"}));
  EXPECT_TRUE(Delete(u"gone"));
  EXPECT_TRUE(WriteValue(u"keep", u"added", u"3"));
  EXPECT_TRUE(Delete(u"never there"));
  EXPECT_TRUE(Delete(u"ALSO gone"));
  EXPECT_EQ(Sections(), std::vector<std::u16string>{u"keep"});
  EXPECT_EQ(Read(u"gone", u"k"), kDefault);
  EXPECT_EQ(Read(u"keep", u"added"), u"3");
  EXPECT_EQ(ReadFileBytes(File()), before);  // untouched until the end

  EXPECT_EQ(run.End(), 0U);
  EXPECT_EQ(ReadFileBytes(File()), "[keep]\r\nk=1\r\nadded=3\r\n");
}

// The copy parsed in the run is the file for the whole run: a writer that ignores the
// lock is not seen by the reads (nothing is checked), but the end of the run still applies
// the run's deletions to the file as that writer left it.
TEST_F(ProfileEngineTest, UnderTheLockARunTakesItsCopyAsTheFile) {
  WriteFileBytes(File(), "[old]\nk=1\n[gone]\nk=2\n");
  {
    const LockedRun run(Name());
    EXPECT_EQ(Read(u"old", u"k"), u"1");
    EXPECT_TRUE(Delete(u"gone"));
    WriteFileBytes(File(), "[old]\nk=10\n[gone]\nk=2\n[new]\nk=3\n");
    EXPECT_EQ(Read(u"old", u"k"), u"1");
    EXPECT_EQ(Read(u"new", u"k"), kDefault);
    EXPECT_EQ(Read(u"gone", u"k"), kDefault);
    EXPECT_EQ(Sections(), std::vector<std::u16string>{u"old"});
  }
  EXPECT_EQ(ReadFileBytes(File()), "[old]\nk=10\n[new]\nk=3\n");
}

// Nothing is read or changed outside a run under the lock of the file's folder: a read
// answers as for a missing file, a change fails, and the file stays as it was.
TEST_F(ProfileEngineTest, OutsideALockedRunNothingIsReadOrChanged) {
  fs::create_directory(File("other"));
  const std::string before = "[s]\r\nk=v\r\n";
  struct Case {
    const char* name;
    std::function<void(const std::function<void()>& calls)> around;
  };
  const Case cases[] = {
      {"no run, no lock", [](const std::function<void()>& calls) { calls(); }},
      {"a run without the lock",
       [](const std::function<void()>& calls) {
         files::BeginRun();
         calls();
         EXPECT_EQ(files::EndRun(), 0U);
       }},
      {"the lock without a run",
       [this](const std::function<void()>& calls) {
         const HeldFolderLock lock(Name());
         calls();
       }},
      {"a locked run of another folder",
       [this](const std::function<void()>& calls) {
         LockedRun run(ToU16(File("other") / "plg.dat"));
         calls();
         EXPECT_EQ(run.End(), 0U);
       }},
      {"a run whose lock was let go",
       [this](const std::function<void()>& calls) {
         LockedRun run(Name());
         EXPECT_EQ(Read(u"s", u"k"), u"v");
         UnlockStore();
         calls();
         EXPECT_EQ(run.End(), 0U);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(), before);
    c.around([&] {
      char16_t buffer[16] = u"#";
      EXPECT_EQ(PrivateProfileString(u"s", u"k", u"d", buffer, 16, Name().c_str()), 1U);
      EXPECT_EQ(std::u16string(buffer), u"d");
      EXPECT_EQ(PrivateProfileInt(u"s", u"k", 7, Name().c_str()), 7U);
      buffer[0] = u'#';
      EXPECT_EQ(PrivateProfileSectionNames(buffer, 16, Name().c_str()), 0U);
      EXPECT_EQ(buffer[0], 0);
      EXPECT_FALSE(PrivateProfileDeleteSection(u"s", Name().c_str()));
      const char16_t* const sections[] = {u"s"};
      PrivateProfileDeleteSections(sections, 1, Name().c_str());
      EXPECT_FALSE(PrivateProfileWriteString(u"s", u"k", u"w", Name().c_str()));
      EXPECT_FALSE(PrivateProfileWriteString(u"t", u"k", u"w", Name("new.ini").c_str()));
    });
    EXPECT_EQ(ReadFileBytes(File()), before);
    EXPECT_FALSE(fs::exists(File("new.ini")));
  }
}

// At its end a run compares the file with the copy it parsed, block by block, and writes
// its own copy only when they are equal; any difference, wherever it lies, makes the
// deletion apply to what the file holds then.
struct EndOfRunCase {
  const char* name;
  size_t fillerSize;                         // the value of [keep], to span several compared blocks
  std::function<void(std::string&)> change;  // what another writer does meanwhile
};

TEST_F(ProfileEngineTest, ARunEndsOnTheFileAsItIsThen) {
  const std::vector<EndOfRunCase> cases = {
      {"unchanged", 10, [](std::string&) {}},
      {"first byte of the rest", 10, [](std::string& bytes) { bytes[bytes.find('x')] = 'y'; }},
      {"same size, a later block", 3 << 20, [](std::string& bytes) { bytes[(5 << 20) / 2] = 'y'; }},
      {"same size, last byte", 2 << 20, [](std::string& bytes) { bytes.back() = '\r'; }},
      {"grown", 10, [](std::string& bytes) { bytes += "[new]\nk=3\n"; }},
      {"shrunk", 2 << 20, [](std::string& bytes) { bytes.erase(bytes.size() - 2, 1); }},
  };
  int count = 0;
  for (const EndOfRunCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A section of its own each time: where writers may ignore the lock, the next runs
    // delete a section with the very content of one deleted before, as a late copy of it.
    const std::string value = std::to_string(++count);
    const std::string gone = std::string("[gone]\nk=").append(value).append("\n");
    const std::string rest = std::string("[keep]\nv=").append(row.fillerSize, 'x').append("\n");
    WriteFileBytes(File(), gone + rest);
    std::string changed = rest;
    {
      const LockedRun run(Name());
      EXPECT_EQ(Read(u"gone", u"k"), ToU16(value));
      EXPECT_TRUE(Delete(u"gone"));
      std::string meanwhile = gone + rest;
      row.change(meanwhile);
      WriteFileBytes(File(), meanwhile);
      changed = meanwhile.substr(gone.size());
    }
    EXPECT_TRUE(ReadFileBytes(File()) == changed);
  }
}

// A run makes many deletions in its copy; the result must be that of deleting one after
// another, and a deletion that found nothing is not made later on a section another
// writer added.
TEST_F(ProfileEngineTest, ManyDeletionsInARunActAsOneAfterAnother) {
  // Names are appended: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a
  // temporary string.
  const auto section = [](const std::string& name, const std::string& value) {
    return "[" + name + "]\nk=" + value + "\n";
  };
  std::string before;
  for (int i = 0; i < 100; ++i)
    before += section(std::string("s").append(std::to_string(i)), std::to_string(i));
  before += section("dup", "first") + section("Mixed", "m") + section("DUP", "second") +
            section("dup", "third");

  std::vector<std::u16string> requests;
  requests.reserve(85);
  for (int i = 0; i < 80; ++i)
    requests.push_back(ToU16(std::string("s").append(std::to_string((i * 37) % 80))));
  requests.insert(requests.end(), {u"Dup", u"mIXED", u"absent", u"dup", u"s3"});
  WriteFileBytes(File(), before);
  LockedRun run(Name());
  EXPECT_EQ(Read(u"s3", u"k"), u"3");
  for (const auto& request : requests) EXPECT_TRUE(Delete(request));
  // The next use of the copy sees every deletion.
  EXPECT_EQ(Read(u"s3", u"k"), kDefault);
  EXPECT_EQ(Read(u"s79", u"k"), kDefault);
  EXPECT_EQ(Read(u"s80", u"k"), u"80");
  EXPECT_EQ(Read(u"dup", u"k"), u"third");
  EXPECT_EQ(Sections().size(), 21U);
  // Another writer adds the section that was not there to delete.
  std::string meanwhile = before + section("absent", "new");
  WriteFileBytes(File(), meanwhile);
  EXPECT_EQ(run.End(), 0U);

  std::string expected;
  for (int i = 80; i < 100; ++i)
    expected += section(std::string("s").append(std::to_string(i)), std::to_string(i));
  expected += section("dup", "third") + section("absent", "new");
  EXPECT_EQ(ReadFileBytes(File()), expected);
}

// A later run starts from the file, not from the copy of a run before, and keeps nothing
// of it: a copy of a deleted section is a section like any other, which only a run that
// records its deletions (a report's: delivered_copies_test.cpp) knows for a copy.
TEST_F(ProfileEngineTest, ARunKeepsNothingAfterItsEnd) {
  WriteFileBytes(File(), "[a]\nk=1\n[b]\n");
  {
    const LockedRun run(Name());
    EXPECT_TRUE(Delete(u"a"));
  }
  EXPECT_EQ(ReadFileBytes(File()), "[b]\n");
  const std::string written = "[a]\nk=1\n[b]\n[a]\nk=2\n";
  WriteFileBytes(File(), written);
  {
    const LockedRun run(Name());
    EXPECT_EQ(Read(u"a", u"k"), u"1");
    EXPECT_EQ(Sections(), (std::vector<std::u16string>{u"a", u"b", u"a"}));
  }
  EXPECT_EQ(ReadFileBytes(File()), written);
  files::EndRun();  // an unmatched end is harmless
  EXPECT_TRUE(Delete(u"b"));
  EXPECT_EQ(ReadFileBytes(File()), "[a]\nk=1\n[a]\nk=2\n");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"test.ini"});
}

}  // namespace
}  // namespace psrl::files

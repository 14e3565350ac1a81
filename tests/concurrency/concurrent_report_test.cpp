// Reports from several processes and threads at once, beside a recorder that adds
// sessions and holds some live: every finished session is delivered exactly once, no line
// is made up, nothing crashes; and a store held by another process past the wait, or by
// one that died holding it, never freezes or blocks a call for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/profile_functions.h"
#include "files/store_lock.h"
#include "platform/held_session.h"
#include "platform/platform.h"
#include "profile_engine/profile_document.h"
#include "support/call_record.h"
#include "support/deployed_library.h"
#include "support/platform_cases.h"
#include "support/report_in_folder.h"
#include "support/run_program.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kHostProcesses = 2;
constexpr int kThreadsPerHost = 4;
constexpr int kCallsPerThread = 40;
constexpr int kSessionsAtStart = 150;
constexpr int kLiveSessions = 5;
constexpr int kRecorderBatches = 15;
constexpr int kSessionsPerBatch = 8;

int Rounds() {
  const char* text = std::getenv("PSRL_CONCURRENCY_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 2;
}

std::string HostPath() { return PSRL_REPORT_HOST_PATH; }

// Each session is a game of its own, so each delivered line stands for one session.
std::string SessionName(int round, int index) {
  // GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary: appended instead.
  return std::string("r").append(std::to_string(round)).append("s").append(std::to_string(index));
}
std::string PathOf(const std::string& session) { return "/games/" + session + "/"; }
StoreSection Session(const std::string& name) {
  return {name,
          {{"UserID", "5"},
           {"GameFullPath", PathOf(name)},
           {"GameModuleName", "g.exe"},
           {"GameName", "G"},
           {"StartTime", "T"},
           {"GamingTime", "7"}}};
}
std::string LineOf(const std::string& name) {
  return "5;G;g.exe;" + PathOf(name) + ";T;7;7;1;1;0\r\n";
}

// Adds sessions as the recorder does: each batch under the store's lock.
void RecordBatch(const fs::path& store, const std::vector<std::string>& names) {
  StoreLock lock(60s);
  ASSERT_TRUE(lock.LockThreads() && lock.LockStore(store.u16string()));
  files::BeginRun();
  for (const auto& name : names) {
    for (const auto& [key, value] : Session(name).keys) {
      files::PrivateProfileWriteString(ToU16(name).c_str(), ToU16(key).c_str(),
                                       ToU16(value).c_str(), store.u16string().c_str());
    }
  }
  files::EndRun();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    const size_t next = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

std::string DrainStore(GetPSRFunction getPsr) {
  std::string text;
  for (int call = 0; call < 100; ++call) {
    const CallOutcome outcome = CallWithGuard(getPsr, {.bufferSize = 1 << 20});
    text += outcome.text;
    if (outcome.result == 0) {
      break;
    }
  }
  return text;
}

TEST(ConcurrentReportTest, EverySessionIsDeliveredExactlyOnce) {
  for (int round = 0; round < Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const fs::path store = folder / "plg.dat";
    const LoadedLibrary library(folder.path(), kLibraryFileName);

    // Live sessions are held before they are written, as the recorder does.
    std::vector<platform::HeldSession> live;
    StoreContent content;
    std::set<std::string> liveNames;
    for (int i = 0; i < kLiveSessions; ++i) {
      const std::string name = "live-" + std::to_string(round) + "-" +
                               std::to_string(reinterpret_cast<uintptr_t>(&folder)) + "-" +
                               std::to_string(i);
      live.emplace_back(ToU16(name));
      ASSERT_TRUE(live.back().valid());
      liveNames.insert(name);
      content.push_back(Session(name));
    }
    std::vector<std::string> finished;
    for (int i = 0; i < kSessionsAtStart; ++i) {
      finished.push_back(SessionName(round, i));
      content.push_back(Session(finished.back()));
    }
    WriteFileBytes(store, StoreBytes(content));

    std::vector<int> statuses(kHostProcesses, -1);
    std::vector<std::thread> hosts;
    hosts.reserve(kHostProcesses);
    for (int host = 0; host < kHostProcesses; ++host) {
      hosts.emplace_back([&, host] {
        statuses[static_cast<size_t>(host)] = RunProgram(
            HostPath(), {"report", folder.path().string(), std::to_string(kThreadsPerHost),
                         std::to_string(kCallsPerThread), std::to_string(round * 10 + host + 1),
                         (folder / ("host" + std::to_string(host) + ".out")).string()});
      });
    }
    for (int batch = 0; batch < kRecorderBatches; ++batch) {
      std::vector<std::string> names;
      names.reserve(kSessionsPerBatch);
      for (int i = 0; i < kSessionsPerBatch; ++i) {
        names.push_back(SessionName(round, kSessionsAtStart + batch * kSessionsPerBatch + i));
      }
      RecordBatch(store, names);
      finished.insert(finished.end(), names.begin(), names.end());
      std::this_thread::sleep_for(10ms);
    }
    for (auto& host : hosts) {
      host.join();
    }
    for (const int status : statuses) {
      EXPECT_EQ(status, 0) << "a host crashed or saw a call break its contract";
    }

    std::string delivered;
    for (int host = 0; host < kHostProcesses; ++host) {
      delivered += ReadFileBytes(folder / ("host" + std::to_string(host) + ".out"));
    }
    const size_t byHosts = SplitLines(delivered).size();
    delivered += DrainStore(library.getPsr());

    std::map<std::string, int> times;
    for (const auto& line : SplitLines(delivered)) {
      ++times[line];
    }
    for (const auto& name : finished) {
      EXPECT_EQ(times[LineOf(name)], 1) << name;
      times.erase(LineOf(name));
    }
    for (const auto& [line, count] : times) {
      ADD_FAILURE() << "a line that stands for no finished session, " << count
                    << " times: " << line;
    }
    StoreContent left;
    for (const auto& section : content) {
      if (liveNames.count(section.name) != 0) left.push_back(section);
    }
    ExpectStore(store, left);
    std::cout << "round " << round << ": " << finished.size() << " sessions, " << byHosts
              << " delivered by " << kHostProcesses << " hosts x " << kThreadsPerHost
              << " threads, the rest by the last call; " << kLiveSessions << " live kept\n";
  }
}

// A host that takes the store's lock in a process of its own, and tells when it holds it.
class LockHolder {
 public:
  LockHolder(const std::vector<std::string>& arguments, const fs::path& ready)
      : thread_([this, arguments] { status_ = RunProgram(HostPath(), arguments); }) {
    for (int wait = 0; wait < 6000 && !fs::exists(ready); ++wait) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~LockHolder() { Finish(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  int Finish() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  int status_ = -1;
  std::thread thread_;
};

TEST(ConcurrentReportTest, ACallGivesUpWhenAnotherProcessHoldsTheStorePastTheWait) {
  TempFolder folder;
  const fs::path store = folder / "plg.dat";
  const LoadedLibrary library(folder.path(), kLibraryFileName);
  WriteStore(store, {Session("a"), Session("b")});
  const std::string before = ReadFileBytes(store);

  const auto holdFor = std::chrono::duration_cast<std::chrono::seconds>(kStoreLockWait) + 3s;
  LockHolder holder(
      {"lock", store.string(), std::to_string(holdFor.count()), (folder / "ready").string()},
      folder / "ready");
  ASSERT_TRUE(fs::exists(folder / "ready"));
  const auto started = std::chrono::steady_clock::now();
  const CallOutcome busy = CallWithGuard(library.getPsr(), {});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(busy.result, 0);
  EXPECT_EQ(busy.written, 0);
  EXPECT_EQ(busy.text, "");
  EXPECT_EQ(busy.lastError, static_cast<uint32_t>(PSRL_STORE_BUSY));
  EXPECT_EQ(ReadFileBytes(store), before);
  // The call waited for the holder, but not for good: the bound, plus a second to spare.
  EXPECT_GE(waited, kStoreLockWait - 100ms);
  EXPECT_LT(waited, kStoreLockWait + 1s);

  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, LineOf("a") + LineOf("b"));
}

// The bound is each call's own: calls from several threads of one host, while another
// process holds the store, each give up within it rather than queue behind each other.
TEST(ConcurrentReportTest, EveryThreadsCallGivesUpWithinItsOwnBound) {
  TempFolder folder;
  const fs::path store = folder / "plg.dat";
  const LoadedLibrary library(folder.path(), kLibraryFileName);
  WriteStore(store, {Session("a")});

  constexpr int kThreads = 4;
  const auto holdFor = std::chrono::duration_cast<std::chrono::seconds>(kStoreLockWait) + 3s;
  LockHolder holder(
      {"lock", store.string(), std::to_string(holdFor.count()), (folder / "ready").string()},
      folder / "ready");
  ASSERT_TRUE(fs::exists(folder / "ready"));
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kStoreLockWait + 1500ms);
  EXPECT_EQ(RunProgram(HostPath(), {"timed-calls", folder.path().string(), std::to_string(kThreads),
                                    std::to_string(bound.count())}),
            0)
      << "a call waited past its bound";
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, LineOf("a"));
}

// One store named from two library folders, through a hard or a symbolic link, has one
// lock: a call through one folder waits for a holder that took it through the other.
TEST(ConcurrentReportTest, AStoreLinkedIntoTwoFoldersHasOneLock) {
  enum class Link { kHard, kSymbolic };
  for (const Link link : {Link::kHard, Link::kSymbolic}) {
    SCOPED_TRACE(link == Link::kHard ? "hard link" : "symbolic link");
    TempFolder first;
    TempFolder second;
    const fs::path store = first / "plg.dat";
    WriteStore(store, {Session("a")});
    std::error_code error;
    if (link == Link::kHard) {
      fs::create_hard_link(store, second / "plg.dat", error);
    } else if (!MakeFileSymlink(store, second / "plg.dat")) {
      error = std::make_error_code(std::errc::operation_not_permitted);
    }
    const std::string before = ReadFileBytes(store);
    const auto readsThroughLink = [&] {
      try {
        return ReadFileBytes(second / "plg.dat") == before;
      } catch (const std::exception&) {
        return false;  // Wine's symbolic links are not read through
      }
    };
    if (!error && !readsThroughLink()) {
      error = std::make_error_code(std::errc::not_supported);
    }
    if (error) {
      std::cout << "no link here (" << error.message() << "): case skipped\n";
      continue;
    }
    const LoadedLibrary library(second.path(), kLibraryFileName);
    {
      const auto holdFor = std::chrono::duration_cast<std::chrono::seconds>(kStoreLockWait) + 3s;
      LockHolder holder(
          {"lock", store.string(), std::to_string(holdFor.count()), (first / "ready").string()},
          first / "ready");
      ASSERT_TRUE(fs::exists(first / "ready"));
      const CallOutcome busy = CallWithGuard(library.getPsr(), {});
      EXPECT_EQ(busy.text, "");
      EXPECT_EQ(ReadFileBytes(store), before);
      EXPECT_EQ(holder.Finish(), 0);
    }
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, LineOf("a"));
    ExpectStore(store, {});
  }
}

TEST(ConcurrentReportTest, AHolderThatDiedReleasesTheStore) {
  TempFolder folder;
  const fs::path store = folder / "plg.dat";
  const LoadedLibrary library(folder.path(), kLibraryFileName);
  WriteStore(store, {Session("a")});

  LockHolder holder({"lock-and-die", store.string(), (folder / "ready").string()},
                    folder / "ready");
  ASSERT_TRUE(fs::exists(folder / "ready"));
  EXPECT_NE(holder.Finish(), 0);  // it ended abruptly, still holding the lock
  const CallOutcome after = CallWithGuard(library.getPsr(), {});
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(after.text, LineOf("a"));
}

// ---- A host killed at a random moment ----

// Numbered sessions: their lines all have one length and come out in number order.
std::string NumberedName(int id) {
  char text[16];
  std::snprintf(text, sizeof text, "k%05d", id);
  return text;
}

// What a killed host's record says: the sessions that no returned call delivered, and the
// buffer size of a call that did not return (0 when none).
struct ReplayedRecord {
  std::set<std::string> undelivered;
  int32_t unfinishedSize = 0;
};

ReplayedRecord Replay(const fs::path& record, const std::set<std::string>& before,
                      const std::map<std::string, std::string>& nameOfLine) {
  const CallRecord calls = ParseCallRecord(fs::exists(record) ? ReadFileBytes(record) : "");
  ReplayedRecord replayed{before, calls.unfinishedSize};
  for (const std::string& lines : calls.returnedLines) {
    for (const auto& line : SplitLines(lines)) {
      const auto found = nameOfLine.find(line);
      if (found == nameOfLine.end()) {
        ADD_FAILURE() << "a line that stands for no session: " << line;
      } else {
        EXPECT_EQ(replayed.undelivered.erase(found->second), 1U)
            << found->second << " delivered twice";
      }
    }
  }
  return replayed;
}

// The section names of `store`, in file order.
std::vector<std::string> StoredNames(const fs::path& store) {
  const std::string bytes = ReadFileBytes(store);
  const profile::ProfileDocument document(bytes);
  std::vector<char16_t> buffer(bytes.size() + 16);
  const uint32_t length =
      document.ListSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()));
  std::vector<std::string> names;
  for (uint32_t at = 0; at < length;) {
    const std::u16string name(buffer.data() + at);
    names.push_back(ToUtf8(name));
    at += static_cast<uint32_t>(name.size()) + 1;
  }
  return names;
}

// A host of its own process reports the store in calls of random size and records each
// call's lines once the call has returned; it is killed at a random moment within its
// first three calls, as a crash or a kill from outside ends it. Each time the store is
// one whole version of itself, and every session is in it or in a returned call, except
// the lines of a call killed after it replaced the store and before it returned (counted).
// A last host that is not killed delivers the rest and leaves no file behind.
TEST(ConcurrentReportTest, AKilledHostLeavesAWholeStoreAndLosesNoRecordedSession) {
  constexpr int kSessions = 400;
  TempFolder folder;
  const fs::path store = folder / "plg.dat";
  const fs::path record = folder / "calls.log";
  const LoadedLibrary library(folder.path(), kLibraryFileName);  // deployed for the hosts
  StoreContent content;
  std::map<std::string, std::string> nameOfLine;
  std::map<std::string, StoreSection> sectionOf;
  for (int id = 0; id < kSessions; ++id) {
    content.push_back(Session(NumberedName(id)));
    nameOfLine[LineOf(NumberedName(id))] = NumberedName(id);
    sectionOf[NumberedName(id)] = content.back();
  }
  const auto lineLength = static_cast<int32_t>(LineOf(NumberedName(0)).size());
  WriteFileBytes(store, StoreBytes(content));

  // Starts a host on `where` and returns once its first call is about to begin.
  const auto startHost = [&](const fs::path& where, unsigned seed) {
    auto host = std::make_unique<StartedProgram>(
        HostPath(), std::vector<std::string>{"record", where.string(), std::to_string(lineLength),
                                             std::to_string(seed), (where / "calls.log").string()});
    for (int wait = 0;
         wait < 6000 && host->started() &&
         (!fs::exists(where / "calls.log") || fs::file_size(where / "calls.log") == 0);
         ++wait) {
      std::this_thread::sleep_for(10ms);
    }
    return host;
  };

  // How long a call takes: a host drains a copy of the store in a folder of its own.
  std::chrono::microseconds callTime{};
  {
    TempFolder scratch;
    fs::copy_file(folder / kLibraryFileName, scratch / kLibraryFileName);
    WriteFileBytes(scratch / "plg.dat", StoreBytes(content));
    const auto started = std::chrono::steady_clock::now();
    auto host = startHost(scratch.path(), 1);
    ASSERT_EQ(host->Wait(), 0);
    const std::string log = ReadFileBytes(scratch / "calls.log");
    const auto calls = std::max<std::ptrdiff_t>(1, std::count(log.begin(), log.end(), 'C'));
    callTime = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - started) /
               calls;
  }

  std::mt19937 random(std::random_device{}());
  std::set<std::string> remaining;
  for (const auto& section : content) remaining.insert(section.name);
  int kills = 0;
  int windowHits = 0;
  const int rounds = 8 * Rounds();
  for (int round = 0; round < rounds && !remaining.empty(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(record);
    auto host = startHost(folder.path(), random());
    std::this_thread::sleep_for(
        std::chrono::microseconds(random() % static_cast<uint64_t>(3 * callTime.count() + 1)));
    host->Kill();
    kills += host->Wait() == StartedProgram::kKilled ? 1 : 0;

    const ReplayedRecord replayed = Replay(record, remaining, nameOfLine);
    const std::set<std::string>& atCallStart = replayed.undelivered;
    const std::vector<std::string> stored = StoredNames(store);
    const std::set<std::string> inStore(stored.begin(), stored.end());
    ASSERT_EQ(inStore.size(), stored.size()) << "a session appears twice in the store";
    // Whole: exactly the sections it lists, each with all of its keys and values.
    StoreContent expected;
    for (const auto& name : stored) {
      ASSERT_EQ(sectionOf.count(name), 1U) << "a section that is no session: " << name;
      expected.push_back(sectionOf[name]);
    }
    ExpectStore(store, expected);
    if (inStore != atCallStart) {
      // Only the killed call's own lines may be missing: the first ones in key order that
      // fit its buffer, delivered and deleted, with the call killed before it returned.
      ASSERT_GT(replayed.unfinishedSize, 0) << "sessions vanished outside a call";
      const auto fitting = static_cast<size_t>((replayed.unfinishedSize - 1) / lineLength);
      std::set<std::string> expectedStore;
      size_t index = 0;
      for (const auto& name : atCallStart) {
        if (index++ >= fitting) expectedStore.insert(name);
      }
      ASSERT_EQ(inStore, expectedStore) << "the store lost other sessions than one call's";
      ++windowHits;
    }
    remaining = inStore;
  }

  // A host that is not killed delivers every session left, and leaves nothing behind.
  fs::remove(record);
  ASSERT_EQ(startHost(folder.path(), 7)->Wait(), 0);
  EXPECT_EQ(Replay(record, remaining, nameOfLine).undelivered, std::set<std::string>{});
  ExpectStore(store, {});
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const auto name = entry.path().filename().string();
    if (name != "plg.dat" && name != "plg.dat.delivered" && name != "calls.log" &&
        name != kLibraryFileName) {
      leftovers.push_back(name);
    }
  }
  EXPECT_EQ(leftovers, std::vector<std::string>{}) << "files left behind by killed calls";
  std::cout << "killed hosts: " << kills << " kills (one call takes " << callTime.count()
            << " us), " << windowHits << " between replacing the store and returning, "
            << remaining.size() << " sessions left before the last host\n";
}

// A writer that takes no lock of ours (the profile functions, from the copy they keep)
// writes the store back as it was before a host delivered its sessions: at once, 5 ms or
// 200 ms into the host's calls, once the host has ended, from a process of its own after
// that, or a day later. The next host, a new process, delivers none of them again: across
// the two hosts every session is delivered exactly once, and the store ends empty.
TEST(ConcurrentReportTest, ACopyWrittenBackIsNeverDeliveredAgainByANewHost) {
  constexpr int kSessions = 200;
  constexpr int64_t kDay = int64_t{24} * 60 * 60;
  StoreContent content;
  std::map<std::string, std::string> nameOfLine;
  std::set<std::string> all;
  for (int id = 0; id < kSessions; ++id) {
    content.push_back(Session(NumberedName(id)));
    nameOfLine[LineOf(NumberedName(id))] = NumberedName(id);
    all.insert(NumberedName(id));
  }
  const std::string copy = StoreBytes(content);
  const auto lineLength = std::to_string(LineOf(NumberedName(0)).size());

  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> intoTheCalls;  // nothing: after the host ended
    bool byAProcess = false;
    int64_t later = 0;  // seconds that pass before the copy comes back
  };
  const std::vector<Case> cases = {
      {"at once", 0ms},
      {"5 ms into the calls", 5ms},
      {"200 ms into the calls", 200ms},
      {"once the host has ended", std::nullopt},
      {"from a process of its own, once the host has ended", std::nullopt, true},
      {"a day later", std::nullopt, false, kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const fs::path store = folder / "plg.dat";
    const LoadedLibrary library(folder.path(), kLibraryFileName);  // deployed for the hosts
    WriteFileBytes(store, copy);
    WriteFileBytes(folder / "copy.dat", copy);
    const auto host = [&](const char* log) {
      return std::make_unique<StartedProgram>(
          HostPath(), std::vector<std::string>{"record", folder.path().string(), lineLength, "5",
                                               (folder / log).string()});
    };
    const auto writeBack = [&] {
      // Retried while a host's replacement holds the file for a moment (Windows).
      for (int attempt = 0;; ++attempt) {
        try {
          WriteFileBytes(store, copy);
          return;
        } catch (const std::exception&) {
          if (attempt == 100) throw;
          std::this_thread::sleep_for(1ms);
        }
      }
    };

    auto first = host("first.log");
    if (c.intoTheCalls) {
      std::this_thread::sleep_for(*c.intoTheCalls);
      writeBack();
    }
    ASSERT_EQ(first->Wait(), 0);
    if (c.later != 0) AgeDeliveredRecord(folder.path(), c.later);
    if (!c.intoTheCalls && c.byAProcess) {
      ASSERT_EQ(
          RunProgram(HostPath(), {"write-back", store.string(), (folder / "copy.dat").string()}),
          0);
    } else if (!c.intoTheCalls) {
      writeBack();
    }
    ASSERT_EQ(host("second.log")->Wait(), 0);

    const ReplayedRecord afterFirst = Replay(folder / "first.log", all, nameOfLine);
    EXPECT_EQ(Replay(folder / "second.log", afterFirst.undelivered, nameOfLine).undelivered,
              std::set<std::string>{});
    EXPECT_EQ(StoredNames(store), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace psrl::testing

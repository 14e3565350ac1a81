// Reports made while the recorder of game sessions writes the store, as it does on
// Windows: key by key with the profile functions, without any lock of ours, its session's
// event open from before the first key until after the last write. The store starts with
// many finished sessions, so that several calls are needed to drain it while the recorder
// adds and updates sessions; at the end every session the recorder wrote is either
// delivered or still in the store with the values it wrote last, no running session is
// touched, and no session is delivered twice or with values it never had. The calls after
// the recorder has ended (its profile functions write back the copy they keep as its
// process ends) come from a new host process, so that a session delivered twice across
// processes counts too.
//
// The profile functions rewrite the file through a handle that shares nothing, so a write of
// the recorder fails while any other process has the file open to read or replace it; the
// recorder sees that failure. What it wrote successfully is what the store must keep; a
// session one of whose first keys was refused is not judged, only counted, and the number
// of refused writes is printed.
//
// Runs only when PSRL_RECORDER_TEST=1 (scripts/test.sh runs 3 rounds under each Windows
// build). A library that changes the store through the profile functions, one removal at a
// time, fails it: it writes back what it read before the recorder's latest writes. Such a library
// also rereads the whole store for every value while the recorder writes, so a call over 2000
// sessions takes minutes; 300 show its faults in seconds.
//
// PSRL_RECORDER_ROUNDS (default 3) sets the number of runs; PSRL_RECORDER_NEW_MS and
// PSRL_RECORDER_UPDATE_MS the recorder's pace (default 200 and 50; 1000 and 250 is a busy
// player's); PSRL_RECORDER_SESSIONS the finished sessions at the start (default 2000);
// PSRL_RECORDER_SECONDS the least time the calls run beside the recorder (default 4);
// PSRL_RECORDER_TRACE=1 shows, for sessions delivered twice, their sections in the store
// after each call from the one before their first delivery.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/call_record.h"
#include "support/deployed_library.h"
#include "support/run_program.h"
#include "support/store_file.h"
#include "support/temp_folder.h"
#include "windows/recorded_session.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t kBufferSize = 8192;  // a host's buffer: a few dozen lines per call
constexpr int32_t kFirstRecordedUser = 100000;
constexpr int32_t kDefaultUser = -1;  // a session read without its UserID shows it
constexpr uint32_t kLifeUpdates = 8;
constexpr size_t kKeptRunning = 2;
constexpr DWORD kRecorderBound = 60 * 1000;  // for the recorder to stop or to end
constexpr int kMostDrainCalls = 500;

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

std::wstring Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// The recorder in a process of its own. Told to stop, it finishes all but its newest
// sessions and writes its summary; told to quit, it closes their events and ends. Going out
// of scope ends it, however the test went.
class RecorderProcess {
 public:
  RecorderProcess(const fs::path& store, const fs::path& summary, const std::string& prefix,
                  int newMs, int updateMs) {
    const std::wstring signals =
        L"psrl-recorder-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + Wide(prefix);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, (signals + L"-stop").c_str());
    stopped_ = CreateEventW(nullptr, TRUE, FALSE, (signals + L"-stopped").c_str());
    quit_ = CreateEventW(nullptr, TRUE, FALSE, (signals + L"-quit").c_str());
    if (stop_ == nullptr || stopped_ == nullptr || quit_ == nullptr) return;

    const fs::path program = PSRL_RECORDER_PATH;
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    for (const std::wstring& word :
         {store.wstring(), summary.wstring(), signals, Wide(prefix),
          std::to_wstring(kFirstRecordedUser), std::to_wstring(newMs), std::to_wstring(updateMs),
          std::to_wstring(kLifeUpdates), std::to_wstring(kKeptRunning)}) {
      commandLine += L" \"" + word + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &started) != FALSE) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
    }
  }

  ~RecorderProcess() {
    if (process_ != nullptr) {
      SetEvent(stop_);
      SetEvent(quit_);
      if (WaitForSingleObject(process_, kRecorderBound) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, kRecorderBound);
      }
      CloseHandle(process_);
    }
    for (const HANDLE event : {stop_, stopped_, quit_}) {
      if (event != nullptr) CloseHandle(event);
    }
  }

  RecorderProcess(const RecorderProcess&) = delete;
  RecorderProcess& operator=(const RecorderProcess&) = delete;

  bool running() const { return process_ != nullptr; }

  // Waits up to `milliseconds` for the recorder to end; true when it has.
  bool Ended(DWORD milliseconds) const {
    return WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
  }

  // True once the recorder has written its summary and holds only its running sessions.
  bool Stop() {
    SetEvent(stop_);
    const HANDLE either[] = {stopped_, process_};
    return WaitForMultipleObjects(2, either, FALSE, kRecorderBound) == WAIT_OBJECT_0;
  }

  // The recorder's exit status, or -1 when it did not end within the bound.
  int Quit() {
    SetEvent(quit_);
    DWORD status = 0;
    if (!Ended(kRecorderBound) || GetExitCodeProcess(process_, &status) == FALSE) return -1;
    return static_cast<int>(status);
  }

 private:
  HANDLE stop_ = nullptr;
  HANDLE stopped_ = nullptr;
  HANDLE quit_ = nullptr;
  HANDLE process_ = nullptr;
};

struct Session {
  std::string name;
  SessionKeys keys;      // the values written last
  bool running = false;  // its event is still open when the recorder has stopped
  // One of its first keys was refused: what the store holds of it is not known.
  bool incomplete = false;
};

struct RecorderSummary {
  std::vector<Session> sessions;
  std::string counts;  // the recorder's writes and failed writes
};

RecorderSummary ReadSummary(const fs::path& file) {
  RecorderSummary summary;
  std::istringstream lines(ReadFileBytes(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("writes ")) {
      summary.counts = line;
      continue;
    }
    std::istringstream fields(line);
    std::string state;
    Session session;
    fields >> state >> session.name;
    session.running = state.starts_with("running");
    session.incomplete = state.ends_with("-incomplete");
    std::string field;
    std::getline(fields, field, '\t');  // the rest of the name's field
    while (std::getline(fields, field, '\t')) {
      const size_t equals = field.find('=');
      session.keys.emplace_back(field.substr(0, equals), field.substr(equals + 1));
    }
    summary.sessions.push_back(std::move(session));
  }
  return summary;
}

SessionKeys Sorted(SessionKeys keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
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

// What one host call after another collected.
struct Deliveries {
  std::vector<std::string> lines;
  std::vector<int> callOf;  // the call that delivered each line, from 1
  int calls = 0;
  // With PSRL_RECORDER_TRACE=1, the store's bytes after each call (from call 1): where a
  // session delivered twice came back from.
  const fs::path* traced = nullptr;
  std::vector<std::string> storeAfter;

  // One call; its result, the bytes of the lines still waiting.
  int32_t Call(GetPSRFunction getPsr) {
    const CallOutcome outcome =
        CallWithGuard(getPsr, {.bufferSize = kBufferSize, .defaultUserId = kDefaultUser});
    ++calls;
    if (traced != nullptr) storeAfter.push_back(ReadFileBytes(*traced));
    for (auto& line : SplitLines(outcome.text)) {
      lines.push_back(std::move(line));
      callOf.push_back(calls);
    }
    return outcome.result;
  }

  // Calls until a call finds nothing more to deliver; false when that never came.
  bool Drain(GetPSRFunction getPsr) {
    for (int call = 0; call < kMostDrainCalls; ++call) {
      const size_t before = lines.size();
      if (Call(getPsr) == 0 && lines.size() == before) return true;
    }
    return false;
  }

  // Drain made by a new host process, which has nothing of the calls before but the
  // files: what it delivers twice, it would deliver twice after a restart of the host.
  bool DrainInNewHost(const fs::path& folder) {
    const fs::path log = folder / "new-host.log";
    if (RunProgram(PSRL_REPORT_HOST_PATH, {"record", folder.string(), "100", "1", log.string(),
                                           std::to_string(kDefaultUser)}) != 0) {
      return false;
    }
    for (const std::string& text : ParseCallRecord(ReadFileBytes(log)).returnedLines) {
      ++calls;
      for (auto& line : SplitLines(text)) {
        lines.push_back(std::move(line));
        callOf.push_back(calls);
      }
    }
    return true;
  }
};

// The faults of one run, each a number of sessions (or of lines that stand for none).
struct Faults {
  int lost = 0;            // written, but neither delivered nor in the store as written
  int runningTouched = 0;  // delivered, removed or changed while its event was open
  int wrongValues = 0;     // delivered with values it never had last, or a line of no session
  int deliveredTwice = 0;
};

class Verdict {
 public:
  explicit Verdict(const std::vector<Session>& sessions) {
    for (const auto& session : sessions) {
      sessions_.emplace(KeyValue(session.keys, "UserID"), &session);
    }
  }

  // Lines delivered while the running sessions were held, and after they were closed.
  void Count(const Deliveries& deliveries, bool whileHeld) {
    for (size_t index = 0; index < deliveries.lines.size(); ++index) {
      const std::string& line = deliveries.lines[index];
      const auto found = sessions_.find(UserOf(line));
      if (found == sessions_.end()) {
        Note("a line of no session: " + line);
        ++faults_.wrongValues;
        continue;
      }
      delivered_[found->second].push_back(line);
      if (whileHeld) callsOf_[found->second].push_back(deliveries.callOf[index]);
      deliveredBy_[found->second]
          .append(whileHeld ? " call " : " call after the recorder ")
          .append(std::to_string(deliveries.callOf[index]));
      if (whileHeld && found->second->running) {
        Note("delivered while its event was open: " + line);
        ++faults_.runningTouched;
      }
    }
  }

  // The store while the running sessions are held: exactly those, as written last.
  void CheckStoreWhileHeld(const StoreContent& store) {
    std::map<std::string, const StoreSection*> sections;
    for (const auto& section : store) sections.emplace(section.name, &section);
    for (const auto& [user, session] : sessions_) {
      const auto found = sections.find(session->name);
      if (session->incomplete) {
        if (found != sections.end()) sections.erase(found);
        continue;
      }
      const bool asWritten =
          found != sections.end() && Sorted(found->second->keys) == Sorted(session->keys);
      if (session->running && !asWritten) {
        Note("running, but not in the store as written: " + session->name);
        ++faults_.runningTouched;
      }
      if (!session->running && found != sections.end() && !asWritten) {
        Note("finished, left in the store with other keys: " + session->name);
        ++faults_.lost;
      }
      if (!session->running && found != sections.end()) kept_.insert(session);
      if (found != sections.end()) sections.erase(found);
    }
    for (const auto& [name, section] : sections) {
      Note("a section of no session in the store: " + name);
    }
  }

  const Faults& Decide() {
    for (const auto& [user, session] : sessions_) {
      const auto& lines = delivered_[session];
      if (lines.size() > 1) {
        Note("delivered " + std::to_string(lines.size()) + " times: " + session->name + " by" +
             deliveredBy_[session]);
        ++faults_.deliveredTwice;
      }
      if (session->incomplete) continue;
      const std::string expected = ReportLineOf(session->keys);
      if (lines.empty() && kept_.count(session) == 0) {
        Note("lost: " + session->name);
        ++faults_.lost;
      }
      if (std::any_of(lines.begin(), lines.end(),
                      [&](const auto& line) { return line != expected; })) {
        for (const auto& line : lines) {
          if (line != expected) {
            Note(std::string("wrong values: ").append(line).append(" expected ").append(expected));
          }
        }
        ++faults_.wrongValues;
      }
    }
    return faults_;
  }

  const std::vector<std::string>& notes() const { return notes_; }

  // For the first few sessions delivered twice by the calls beside the recorder: from the
  // call before the first delivery to the last one, how many sections of its name the store
  // held after each call, and the bytes from the first of them, line ends shown as '|'.
  void Trace(const std::vector<std::string>& storeAfter, const std::string& initial) const {
    constexpr size_t kSessionsShown = 3;
    constexpr size_t kBytesShown = 160;
    size_t shown = 0;
    for (const auto& [session, calls] : callsOf_) {
      if (calls.size() < 2) continue;
      if (shown++ == kSessionsShown) break;
      std::cout << "  trace " << session->name << ", delivered by calls";
      for (const int call : calls) std::cout << ' ' << call;
      std::cout << '\n';
      const std::string header = "[" + session->name + "]";
      const int last = std::min(calls.back(), static_cast<int>(storeAfter.size()));
      for (int call = calls.front() - 1; call <= last; ++call) {
        const std::string& bytes = call == 0 ? initial : storeAfter[static_cast<size_t>(call - 1)];
        size_t count = 0;
        for (size_t at = bytes.find(header); at != std::string::npos;
             at = bytes.find(header, at + 1)) {
          ++count;
        }
        std::string first = count == 0 ? "" : bytes.substr(bytes.find(header), kBytesShown);
        std::replace(first.begin(), first.end(), '\r', '|');
        std::erase(first, '\n');
        std::cout << "    after call " << call << ": " << count << " sections " << first << '\n';
      }
    }
  }

 private:
  // The user id that a line stands for: its first field, or, when that is not a session's
  // (its UserID was lost or refused), the one that its game's path, module or name
  // carries, or else its gaming time.
  std::string UserOf(const std::string& line) const {
    std::vector<std::string> fields;
    std::istringstream text(line);
    for (std::string field; std::getline(text, field, ';');) fields.push_back(field);
    if (fields.empty() || sessions_.count(fields[0]) != 0) return fields.empty() ? "" : fields[0];
    const auto between = [](const std::string& field, const std::string& before,
                            const std::string& after) -> std::string {
      if (field.size() <= before.size() + after.size() || !field.starts_with(before) ||
          !field.ends_with(after)) {
        return {};
      }
      return field.substr(before.size(), field.size() - before.size() - after.size());
    };
    for (const auto& user : {fields.size() > 3 ? between(fields[3], "C:\\Games\\", "\\") : "",
                             fields.size() > 2 ? between(fields[2], "m", ".exe") : "",
                             fields.size() > 1 ? between(fields[1], "Game ", "") : ""}) {
      if (sessions_.count(user) != 0) return user;
    }
    if (fields.size() > 5 && !fields[5].empty() &&
        std::all_of(fields[5].begin(), fields[5].end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      const std::string user = std::to_string(std::stoull(fields[5]) / kGamingTimeScale);
      if (sessions_.count(user) != 0) return user;
    }
    return fields[0];
  }

  void Note(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    notes_.push_back(std::move(text));
  }

  std::map<std::string, const Session*> sessions_;  // by user id, one session each
  std::map<const Session*, std::vector<std::string>> delivered_;
  std::map<const Session*, std::string> deliveredBy_;   // the calls, for the notes
  std::map<const Session*, std::vector<int>> callsOf_;  // beside the recorder
  std::set<const Session*> kept_;                       // finished, yet still in the store
  Faults faults_;
  std::vector<std::string> notes_;
};

TEST(RecorderTest, ReportsBesideTheRecorderLoseAndTouchNothing) {
  const char* enabled = std::getenv("PSRL_RECORDER_TEST");
  if (enabled == nullptr || std::string(enabled) != "1") {
    GTEST_SKIP() << "set PSRL_RECORDER_TEST=1 to run the reports beside the recorder";
  }
  const int rounds = EnvInt("PSRL_RECORDER_ROUNDS", 3);
  const int sessionsAtStart = EnvInt("PSRL_RECORDER_SESSIONS", 2000);
  const int newMs = EnvInt("PSRL_RECORDER_NEW_MS", 200);
  const int updateMs = EnvInt("PSRL_RECORDER_UPDATE_MS", 50);
  const auto leastBusy = std::chrono::seconds(EnvInt("PSRL_RECORDER_SECONDS", 4));
  ASSERT_LT(sessionsAtStart, kFirstRecordedUser) << "the users of the two kinds of session meet";

  Faults total;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const fs::path store = folder / "plg.dat";
    std::vector<Session> sessions;
    StoreContent content;
    for (int index = 0; index < sessionsAtStart; ++index) {
      const int32_t user = index + 1;
      const auto time = static_cast<uint32_t>(user) * kGamingTimeScale + index % 7;
      sessions.push_back({"done-" + std::to_string(index), RecordedSessionKeys(user, time)});
      content.push_back({sessions.back().name, sessions.back().keys});
    }
    const std::string initial = StoreBytes(content);
    WriteFileBytes(store, initial);
    const LoadedLibrary library(folder.path(), kLibraryFileName);

    RecorderProcess recorder(store, folder / "summary.txt", "rec" + std::to_string(round) + "-",
                             newMs, updateMs);
    ASSERT_TRUE(recorder.running()) << "the recorder did not start";

    // The host calls as long as there is more to deliver, and polls now and then once the
    // store is drained, for as long as the recorder is to keep working. A store that the
    // calls cannot drain beside the recorder is drained once it has stopped.
    const int enoughCalls = 3 * (sessionsAtStart * 100 / kBufferSize + 1);
    Deliveries whileHeld;
    if (EnvInt("PSRL_RECORDER_TRACE", 0) != 0) whileHeld.traced = &store;
    const auto started = Clock::now();
    bool drained = false;
    while (!(drained || whileHeld.calls >= enoughCalls) || Clock::now() - started < leastBusy) {
      if (whileHeld.Call(library.getPsr()) == 0) drained = true;
      ASSERT_FALSE(recorder.Ended(drained ? 20 : 0)) << "the recorder ended early";
    }
    ASSERT_TRUE(recorder.Stop()) << "the recorder did not stop";
    const int busyCalls = whileHeld.calls;
    EXPECT_TRUE(whileHeld.Drain(library.getPsr()));
    const StoreContent heldStore = ReadStore(store);

    // The recorder's profile functions write back the copy they keep when its process
    // ends; the host that calls next is a new process.
    ASSERT_EQ(recorder.Quit(), 0) << "the recorder failed";
    Deliveries afterQuit;
    EXPECT_TRUE(afterQuit.DrainInNewHost(folder.path()));
    EXPECT_EQ(ReadStore(store), StoreContent{});

    const RecorderSummary summary = ReadSummary(folder / "summary.txt");
    sessions.insert(sessions.end(), summary.sessions.begin(), summary.sessions.end());
    Verdict verdict(sessions);
    verdict.Count(whileHeld, true);
    verdict.Count(afterQuit, false);
    verdict.CheckStoreWhileHeld(heldStore);
    const Faults faults = verdict.Decide();
    if (whileHeld.traced != nullptr) verdict.Trace(whileHeld.storeAfter, initial);
    constexpr size_t kNotesShown = 20;
    for (size_t note = 0; note < std::min(kNotesShown, verdict.notes().size()); ++note) {
      std::cout << "  " << verdict.notes()[note] << '\n';
    }
    if (verdict.notes().size() > kNotesShown) {
      std::cout << "  ... " << verdict.notes().size() - kNotesShown << " more\n";
    }
    std::cout << "round " << round << ": " << sessionsAtStart << " sessions at the start, "
              << summary.sessions.size() << " recorded ("
              << std::count_if(summary.sessions.begin(), summary.sessions.end(),
                               [](const Session& session) { return session.running; })
              << " running at the end, "
              << std::count_if(summary.sessions.begin(), summary.sessions.end(),
                               [](const Session& session) { return session.incomplete; })
              << " with a first key refused), " << busyCalls << " calls beside the recorder, "
              << whileHeld.calls + afterQuit.calls << " in all; lost " << faults.lost
              << ", running touched " << faults.runningTouched << ", wrong values "
              << faults.wrongValues << ", delivered twice " << faults.deliveredTwice
              << "; recorder " << summary.counts << std::endl;
    total.lost += faults.lost;
    total.runningTouched += faults.runningTouched;
    total.wrongValues += faults.wrongValues;
    total.deliveredTwice += faults.deliveredTwice;
  }
  EXPECT_EQ(total.lost, 0);
  EXPECT_EQ(total.runningTouched, 0);
  EXPECT_EQ(total.wrongValues, 0);
  EXPECT_EQ(total.deliveredTwice, 0);
}

}  // namespace
}  // namespace psrl::testing

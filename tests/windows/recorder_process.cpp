// A recorder of game sessions, as the product's own recorder behaves on Windows; it takes
// no lock of the library's. Each session's event is created before its section's first key
// and closed only after its last write; keys go one by one through
// WritePrivateProfileStringW, and a running session's GamingTime is rewritten on every
// update.
//
//   psrl_recorder_process STORE SUMMARY SIGNALS PREFIX FIRST_USER NEW_MS UPDATE_MS
//                         LIFE_UPDATES KEEP_RUNNING
//
// Starts a session NEW_MS milliseconds after its start and then every NEW_MS milliseconds, named
// PREFIX followed by its number, with the user ids FIRST_USER, FIRST_USER + 1, ...; every UPDATE_MS
// milliseconds each running session's GamingTime grows by one, and a session that has had
// LIFE_UPDATES updates finishes. The events SIGNALS-stop, SIGNALS-stopped and SIGNALS-quit exist
// before the start. Once SIGNALS-stop is set, the recorder finishes every running session but the
// KEEP_RUNNING newest, which get one last update and stay running; it then writes SUMMARY
// and sets SIGNALS-stopped, and once SIGNALS-quit is set it closes the remaining events and
// ends.
//
// SUMMARY holds one line per session, "finished NAME" or "running NAME", followed by a tab
// and "KEY=VALUE" for each key with the value it last wrote successfully; the state ends in
// "-incomplete" for a session one of whose first keys was refused. Then "writes N failed F
// error E", E being the last error of the first failed write.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "windows/recorded_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using psrl::testing::kGamingTimeScale;
using psrl::testing::RecordedSessionKeys;

// How long the recorder waits to be told to end before it ends on its own: a test that
// died cannot leave it behind for good.
constexpr DWORD kLongestWaitForQuit = 10 * 60 * 1000;

std::wstring Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
std::string Narrow(const std::wstring& ascii) {
  std::string text;
  text.reserve(ascii.size());
  for (const wchar_t unit : ascii) text.push_back(static_cast<char>(unit));
  return text;
}

struct Session {
  std::string name;
  int32_t userId = 0;
  uint32_t updates = 0;
  HANDLE event = nullptr;
  uint32_t writtenTime = 0;  // the GamingTime its last successful write of it put there
  bool incomplete = false;   // a key of its first writes, GamingTime aside, was refused
};

class Recorder {
 public:
  explicit Recorder(std::wstring store) : store_(std::move(store)) {}

  bool Start(const std::string& name, int32_t userId, Session& session) {
    session = {name, userId, 0, CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str())};
    if (session.event == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
      std::fprintf(stderr, "cannot create the event of %s\n", name.c_str());
      return false;
    }
    bool timeWritten = false;
    for (const auto& [key, value] : RecordedSessionKeys(userId, GamingTime(session))) {
      const bool written = Write(session, key, value);
      if (key == "GamingTime") {
        timeWritten = written;
      } else if (!written) {
        session.incomplete = true;
      }
    }
    session.writtenTime = GamingTime(session);
    if (!timeWritten) session.incomplete = true;
    return true;
  }

  void Update(Session& session) {
    ++session.updates;
    if (Write(session, "GamingTime", std::to_string(GamingTime(session)))) {
      session.writtenTime = GamingTime(session);
    }
  }

  // The last write is made; only then is the event closed.
  void Finish(Session& session) {
    Update(session);
    CloseHandle(session.event);
    session.event = nullptr;
  }

  static uint32_t GamingTime(const Session& session) {
    return static_cast<uint32_t>(session.userId) * kGamingTimeScale + session.updates;
  }

  void WriteSummaryLine(std::ofstream& out, const char* state, const Session& session) const {
    out << state << (session.incomplete ? "-incomplete" : "") << ' ' << session.name;
    for (const auto& [key, value] : RecordedSessionKeys(session.userId, session.writtenTime)) {
      out << '\t' << key << '=' << value;
    }
    out << '\n';
  }

  void WriteCounts(std::ofstream& out) const {
    out << "writes " << writes_ << " failed " << failed_ << " error " << firstError_ << '\n';
  }

 private:
  // False when the profile functions refused the write (another process had the file
  // open in a way that their rewrite, which shares nothing, cannot open it beside).
  bool Write(const Session& session, const std::string& key, const std::string& value) {
    ++writes_;
    if (WritePrivateProfileStringW(Wide(session.name).c_str(), Wide(key).c_str(),
                                   Wide(value).c_str(), store_.c_str()) != FALSE) {
      return true;
    }
    if (failed_++ == 0) firstError_ = GetLastError();
    return false;
  }

  std::wstring store_;
  uint64_t writes_ = 0;
  uint64_t failed_ = 0;
  DWORD firstError_ = 0;
};

HANDLE OpenSignal(const std::wstring& name) {
  return OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
}

int Run(const std::vector<std::wstring>& words) {
  const std::wstring& store = words.at(0);
  const std::filesystem::path summary = words.at(1);
  const std::wstring& signals = words.at(2);
  const std::string prefix = Narrow(words.at(3));
  const int32_t firstUser = std::stoi(words.at(4));
  const std::chrono::milliseconds newEvery(std::stoi(words.at(5)));
  const std::chrono::milliseconds updateEvery(std::stoi(words.at(6)));
  const auto lifeUpdates = static_cast<uint32_t>(std::stoul(words.at(7)));
  const auto keepRunning = static_cast<size_t>(std::stoul(words.at(8)));

  const HANDLE stop = OpenSignal(signals + L"-stop");
  const HANDLE stopped = OpenSignal(signals + L"-stopped");
  const HANDLE quit = OpenSignal(signals + L"-quit");
  if (stop == nullptr || stopped == nullptr || quit == nullptr) {
    std::fprintf(stderr, "the test's events are missing\n");
    return 2;
  }

  Recorder recorder(store);
  std::deque<Session> running;
  std::vector<Session> finished;
  int32_t nextUser = firstUser;
  auto nextStart = Clock::now() + newEvery;
  auto nextUpdate = Clock::now() + updateEvery;
  for (;;) {
    const auto now = Clock::now();
    if (now >= nextStart) {
      running.emplace_back();
      if (!recorder.Start(prefix + std::to_string(nextUser - firstUser), nextUser,
                          running.back())) {
        return 3;
      }
      ++nextUser;
      nextStart += newEvery;
    }
    if (now >= nextUpdate) {
      for (auto& session : running) recorder.Update(session);
      while (!running.empty() && running.front().updates >= lifeUpdates) {
        recorder.Finish(running.front());
        finished.push_back(running.front());
        running.pop_front();
      }
      nextUpdate += updateEvery;
    }
    const auto next = std::max(std::min(nextStart, nextUpdate), Clock::now());
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    if (WaitForSingleObject(stop, static_cast<DWORD>(wait)) == WAIT_OBJECT_0) break;
  }

  while (running.size() > keepRunning) {
    recorder.Finish(running.front());
    finished.push_back(running.front());
    running.pop_front();
  }
  for (auto& session : running) recorder.Update(session);

  {
    const std::filesystem::path partial = summary.wstring() + L".part";
    std::ofstream out(partial, std::ios::binary);
    for (const auto& session : finished) recorder.WriteSummaryLine(out, "finished", session);
    for (const auto& session : running) recorder.WriteSummaryLine(out, "running", session);
    recorder.WriteCounts(out);
    out.close();
    if (!out) return 4;
    // The test reads the summary once it is whole.
    std::filesystem::rename(partial, summary);
  }
  SetEvent(stopped);

  WaitForSingleObject(quit, kLongestWaitForQuit);
  for (auto& session : running) CloseHandle(session.event);
  CloseHandle(stop);
  CloseHandle(stopped);
  CloseHandle(quit);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: psrl_recorder_process STORE SUMMARY SIGNALS PREFIX FIRST_USER "
                 "NEW_MS UPDATE_MS LIFE_UPDATES KEEP_RUNNING\n");
    return 2;
  }
  try {
    return Run(std::vector<std::wstring>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "psrl_recorder_process: %s\n", error.what());
    return 5;
  }
}

// A host process for the concurrency tests. Its commands:
//   report FOLDER THREADS CALLS SEED OUTPUT
//       loads the library already deployed in FOLDER and calls GetPSR from THREADS threads,
//       CALLS times each, with random buffer sizes and code pages (1252, UTF-8); writes
//       every delivered byte to OUTPUT. Exits 3 when a call broke its contract.
//   timed-calls FOLDER THREADS BOUND_MS
//       loads the library already deployed in FOLDER and calls GetPSR once from each of
//       THREADS threads at once; exits 4 when a call took longer than BOUND_MS.
//   lock STORE SECONDS READY
//       holds the store's report lock for SECONDS seconds; creates READY once it holds it.
//   lock-and-die STORE READY
//       takes the lock, creates READY, and ends abruptly without releasing it.
//   record FOLDER LINE_LENGTH SEED RECORD [DEFAULT_USER]
//       loads the library already deployed in FOLDER and calls GetPSR until a call
//       delivers nothing, each with room for 5 to 54 lines of LINE_LENGTH bytes (drawn from
//       SEED), and keeps RECORD of its calls (support/call_record.h), so that a test that
//       kills this host knows which calls returned. DEFAULT_USER: the calls' default user
//       id (0).
//   write-back FILE COPY
//       writes the bytes of COPY over FILE, in place and without any lock, as a writer
//       that writes back a copy it kept does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/store_lock.h"
#include "support/call_record.h"
#include "support/deployed_library.h"
#include "support/temp_folder.h"

namespace {

using psrl::testing::LoadedLibrary;

constexpr int kBrokenContract = 3;

// One thread's calls; false when a call broke the contract (buffer, written, result).
bool CallRepeatedly(GetPSRFunction getPsr, int calls, unsigned seed, std::string& delivered) {
  std::mt19937 random(seed);
  const int32_t sizes[] = {0, 1, 40, 200, 1000, 100000};
  const uint32_t codePages[] = {1252, 65001};
  for (int call = 0; call < calls; ++call) {
    const int32_t size = sizes[random() % std::size(sizes)];
    const uint32_t codePage = codePages[random() % std::size(codePages)];
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x5A');
    int32_t written = -1;
    const int32_t result = getPsr(buffer.data(), size, &written, codePage, 777);
    const auto length = static_cast<int32_t>(std::char_traits<char>::length(buffer.data()));
    if (result < 0 || written != length || (length > 0 && length >= size)) {
      return false;
    }
    delivered.append(buffer.data(), static_cast<size_t>(length));
  }
  return true;
}

int Report(const std::vector<std::string>& words) {
  const std::filesystem::path folder = psrl::testing::ToU16(words.at(0));
  const int threads = std::stoi(words.at(1));
  const int calls = std::stoi(words.at(2));
  const auto seed = static_cast<unsigned>(std::stoul(words.at(3)));
  const LoadedLibrary library(folder, psrl::testing::kLibraryFileName, false);

  std::vector<std::string> delivered(static_cast<size_t>(threads));
  std::vector<char> kept(static_cast<size_t>(threads), 1);
  std::vector<std::thread> running;
  running.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      const auto index = static_cast<size_t>(t);
      kept[index] = CallRepeatedly(library.getPsr(), calls,
                                   seed * 31U + static_cast<unsigned>(index), delivered[index])
                        ? 1
                        : 0;
    });
  }
  for (auto& thread : running) {
    thread.join();
  }
  std::ofstream output(std::filesystem::path(psrl::testing::ToU16(words.at(4))), std::ios::binary);
  for (const auto& text : delivered) {
    output << text;
  }
  output.close();
  for (const char ok : kept) {
    if (ok == 0) {
      return kBrokenContract;
    }
  }
  return output ? 0 : 1;
}

constexpr int kCallTooLong = 4;

int TimedCalls(const std::vector<std::string>& words) {
  const std::filesystem::path folder = psrl::testing::ToU16(words.at(0));
  const int threads = std::stoi(words.at(1));
  const std::chrono::milliseconds bound(std::stoi(words.at(2)));
  const LoadedLibrary library(folder, psrl::testing::kLibraryFileName, false);
  std::vector<std::chrono::milliseconds> took(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  running.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      std::vector<char> buffer(4096);
      int32_t written = 0;
      const auto started = std::chrono::steady_clock::now();
      library.getPsr()(buffer.data(), static_cast<int32_t>(buffer.size()), &written, 65001, 0);
      took[static_cast<size_t>(t)] = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
    });
  }
  for (auto& thread : running) {
    thread.join();
  }
  int status = 0;
  for (const auto& duration : took) {
    std::cout << "call took " << duration.count() << " ms\n";
    if (duration > bound) status = kCallTooLong;
  }
  return status;
}

void Announce(const std::string& ready) {
  std::ofstream(std::filesystem::path(psrl::testing::ToU16(ready))) << "locked\n";
}

int Lock(const std::vector<std::string>& words) {
  psrl::StoreLock lock(std::chrono::seconds(60));
  if (!lock.LockThreads() || !lock.LockStore(psrl::testing::ToU16(words.at(0)))) {
    return 1;
  }
  Announce(words.at(2));
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(words.at(1))));
  return 0;
}

int LockAndDie(const std::vector<std::string>& words) {
  psrl::StoreLock lock(std::chrono::seconds(60));
  if (!lock.LockThreads() || !lock.LockStore(psrl::testing::ToU16(words.at(0)))) {
    return 1;
  }
  Announce(words.at(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::_Exit(9);  // no unlocking, no destructors: as a process that crashes
}

// Appends `text` to `file` in one write, so that a kill leaves a record whole or absent.
bool AppendRecord(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

int Record(const std::vector<std::string>& words) {
  const std::filesystem::path folder = psrl::testing::ToU16(words.at(0));
  const int lineLength = std::stoi(words.at(1));
  std::mt19937 sizes(static_cast<unsigned>(std::stoul(words.at(2))));
  const std::filesystem::path recordPath = psrl::testing::ToU16(words.at(3));
  const int32_t defaultUser = words.size() > 4 ? std::stoi(words.at(4)) : 0;
  const LoadedLibrary library(folder, psrl::testing::kLibraryFileName, false);
#ifdef _WIN32
  std::FILE* opened = _wfopen(recordPath.c_str(), L"ab");
#else
  std::FILE* opened = std::fopen(recordPath.c_str(), "ab");
#endif
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> record(opened, &std::fclose);
  if (!record) return 1;
  // Fully buffered with room for the longest record: each flush is one write.
  std::vector<char> recordBuffer(1 << 16);
  std::setvbuf(record.get(), recordBuffer.data(), _IOFBF, recordBuffer.size());
  for (;;) {
    const auto size = static_cast<int32_t>(lineLength * (5 + static_cast<int>(sizes() % 50)) + 1);
    if (!AppendRecord(record.get(), psrl::testing::CallStartRecord(size))) return 1;
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    int32_t written = 0;
    library.getPsr()(buffer.data(), size, &written, 65001, defaultUser);
    const std::string lines(buffer.data(), static_cast<size_t>(std::max(written, 0)));
    if (!AppendRecord(record.get(), psrl::testing::CallEndRecord(lines))) return 1;
    if (lines.empty()) return 0;
  }
}

int WriteBack(const std::vector<std::string>& words) {
  const std::string copy = psrl::testing::ReadFileBytes(psrl::testing::ToU16(words.at(1)));
  psrl::testing::WriteFileBytes(psrl::testing::ToU16(words.at(0)), copy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "report") return Report(words);
    if (command == "timed-calls") return TimedCalls(words);
    if (command == "lock") return Lock(words);
    if (command == "lock-and-die") return LockAndDie(words);
    if (command == "record") return Record(words);
    if (command == "write-back") return WriteBack(words);
    std::cerr << "report_host: unknown command '" << command << "'\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "report_host: " << error.what() << '\n';
    return 1;
  }
}

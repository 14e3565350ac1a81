// Time of one GetPSR call on session stores of 1,000 to 100,000 sessions, and the floor
// under it: what any call that deletes sessions must at least do to the store.
//
// The library is the built libpsrl.so, copied beside each store and loaded with dlopen,
// as a host loads it. Every iteration starts from a fresh copy of the store, made outside
// the timed part (manual timing).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/held_session.h"
#include "platform/posix/named_event.h"
#include "profile_engine/deletion_record.h"
#include "store_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using GetPsrFunction = int32_t (*)(char*, int32_t, int32_t*, uint32_t, int32_t);

constexpr uint32_t kUtf8CodePage = 65001;
constexpr int32_t kLargeBuffer = 64 << 20;  // room for every line of every store here

// Removes the benchmark's folders when the program ends.
struct Scratch {
  fs::path root;
  Scratch() {
    const char* base = std::getenv("PSRL_BENCH_TMP");
    std::string pattern = base != nullptr ? base : fs::temp_directory_path().string();
    pattern.append("/psrl-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// A folder holding the library, its control file and the pristine store of N sessions,
// with the record of delivered sessions that a host calling on such stores keeps: as many
// entries of an earlier call's sessions (other names), so that the call reads a record
// of the store's size and writes one twice that (at most the record's bound).
struct Deployment {
  fs::path folder;
  fs::path store;
  fs::path pristine;
  fs::path record;
  fs::path pristineRecord;
  uintmax_t storeBytes = 0;
  void* library = nullptr;
  GetPsrFunction getPsr = nullptr;

  // A fresh copy of the pristine store, flushed to disk: otherwise the first fsync of the
  // timed call (the library's or the floor's) would also pay for writing out this copy.
  // With `withRecord` false, a folder takes the record's place: the call can neither read
  // nor write it, which shows what the record costs.
  void FreshStore(bool withRecord = true) const {
    Fresh(pristine, store);
    std::error_code ignored;
    fs::remove_all(record, ignored);
    if (withRecord) {
      Fresh(pristineRecord, record);
    } else {
      fs::create_directory(record);
    }
  }

 private:
  static void Fresh(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const int file = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || fsync(file) != 0) throw std::runtime_error("cannot flush a fresh copy");
    close(file);
  }
};

// The record of an earlier call that delivered `sessions` sessions of other names.
std::string EarlierRecord(uint32_t sessions) {
  std::vector<psrl::profile::RecordedDeletion> earlier;
  earlier.reserve(sessions);
  for (uint32_t index = 0; index < sessions; ++index) {
    const std::string name = "earlier-" + std::to_string(index);
    earlier.push_back({.time = 0,
                       .digest = {.high = index * 0x9E3779B97F4A7C15ULL, .low = index},
                       .section = std::u16string(name.begin(), name.end())});
  }
  return psrl::profile::DeletionRecordText({}, earlier, psrl::profile::DeletionRecordNow());
}

// The library finds its folder by its file name among the loaded modules, so only one
// copy may be loaded at a time: asking for another deployment unloads the previous one.
// With `collidingNames` the sections' names are crafted against an unkeyed name hash.
const Deployment& DeploymentFor(uint32_t sessions, bool collidingNames = false) {
  static std::map<std::pair<uint32_t, bool>, Deployment> deployments;
  static Deployment* loaded = nullptr;
  auto [entry, inserted] = deployments.try_emplace({sessions, collidingNames});
  Deployment& deployment = entry->second;
  if (inserted) {
    std::string name = collidingNames ? "c" : "n";
    name += std::to_string(sessions);
    deployment.folder = TheScratch().root / name;
    fs::create_directories(deployment.folder);
    deployment.store = deployment.folder / "plg.dat";
    deployment.pristine = deployment.folder / "plg.pristine";
    deployment.record = deployment.folder / "plg.dat.delivered";
    deployment.pristineRecord = deployment.folder / "delivered.pristine";
    psrl::bench::StoreShape shape;
    shape.sessions = sessions;
    shape.games = 50;
    shape.users = 5;
    shape.seed = 2026;
    shape.collidingNames = collidingNames;
    WriteFile(deployment.pristine, psrl::bench::GenerateStore(shape));
    WriteFile(deployment.folder / "psrl.ini", "[Ctrl]\r\nUploadPSR=1\r\n");
    WriteFile(deployment.pristineRecord, EarlierRecord(sessions));
    deployment.storeBytes = fs::file_size(deployment.pristine);
    fs::copy_file(PSRL_LIBRARY_PATH, deployment.folder / "libpsrl.so",
                  fs::copy_options::overwrite_existing);
  }
  if (loaded != &deployment) {
    if (loaded != nullptr) {
      dlclose(loaded->library);
      loaded->library = nullptr;
      loaded->getPsr = nullptr;
      loaded = nullptr;
    }
    const fs::path library = deployment.folder / "libpsrl.so";
    deployment.library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (deployment.library == nullptr) throw std::runtime_error(dlerror());
    deployment.getPsr = reinterpret_cast<GetPsrFunction>(dlsym(deployment.library, "GetPSR"));
    if (deployment.getPsr == nullptr) throw std::runtime_error("no GetPSR");
    loaded = &deployment;
  }
  return deployment;
}

void SetCounters(benchmark::State& state, const Deployment& deployment) {
  state.counters["sessions"] = static_cast<double>(state.range(0));
  state.counters["store_bytes"] = static_cast<double>(deployment.storeBytes);
}

// GetPSR with a buffer for every line: every session is delivered and deleted.
void DeliverAll(benchmark::State& state, const Deployment& deployment, bool withRecord = true) {
  std::vector<char> buffer(kLargeBuffer);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    deployment.FreshStore(withRecord);
    int32_t written = 0;
    const auto start = Clock::now();
    const int32_t needed =
        deployment.getPsr(buffer.data(), kLargeBuffer, &written, kUtf8CodePage, 1000);
    const auto stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (needed != 0 || written <= 0 || fs::file_size(deployment.store) != 0) {
      const std::string message = "not every session was delivered and deleted: needed " +
                                  std::to_string(needed) + ", written " + std::to_string(written) +
                                  ", store left " + std::to_string(fs::file_size(deployment.store));
      state.SkipWithError(message.c_str());
      break;
    }
  }
  SetCounters(state, deployment);
}

void BM_GetPsrDeliverAll(benchmark::State& state) {
  DeliverAll(state, DeploymentFor(static_cast<uint32_t>(state.range(0))));
}

// The same where the record of delivered sessions can be neither read nor written: the
// difference is what the record costs a call.
void BM_GetPsrDeliverAllWithoutRecord(benchmark::State& state) {
  DeliverAll(state, DeploymentFor(static_cast<uint32_t>(state.range(0))), false);
}

// The same with section names whose unkeyed FNV-1a hashes all fall into one slot of the
// name index (second argument 1) against the recorder's names (0): a keyed hash keeps
// the crafted store as fast as the ordinary one.
void BM_GetPsrCraftedNames(benchmark::State& state) {
  DeliverAll(state, DeploymentFor(static_cast<uint32_t>(state.range(0)), state.range(1) != 0));
}

// GetPSR with a buffer too small for any line: reads everything, delivers and deletes
// nothing.
void BM_GetPsrBufferTooSmall(benchmark::State& state) {
  const Deployment& deployment = DeploymentFor(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    deployment.FreshStore();
    char buffer[1] = {};
    int32_t written = 0;
    const auto start = Clock::now();
    const int32_t needed = deployment.getPsr(buffer, 1, &written, kUtf8CodePage, 1000);
    const auto stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (needed <= 0 || written != 0 || fs::file_size(deployment.store) != deployment.storeBytes) {
      state.SkipWithError("the read-only call changed the store or delivered a line");
      break;
    }
  }
  SetCounters(state, deployment);
}

// The floor: read the store whole, write it whole to a new file in the same folder,
// flush it to disk and rename it over the store.
void BM_FloorRewriteStore(benchmark::State& state) {
  const Deployment& deployment = DeploymentFor(static_cast<uint32_t>(state.range(0)));
  const fs::path replacement = deployment.folder / "plg.dat.new";
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    deployment.FreshStore();
    const auto start = Clock::now();
    std::string bytes;
    {
      const int in = open(deployment.store.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (in < 0 || fstat(in, &info) != 0) {
        state.SkipWithError("cannot open the store");
        break;
      }
      bytes.resize(static_cast<size_t>(info.st_size));
      size_t filled = 0;
      while (filled < bytes.size()) {
        const ssize_t got = read(in, bytes.data() + filled, bytes.size() - filled);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
      }
      close(in);
    }
    const int out = open(replacement.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    size_t done = 0;
    while (out >= 0 && done < bytes.size()) {
      const ssize_t put = write(out, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    const bool ok = out >= 0 && done == bytes.size() && fsync(out) == 0 && close(out) == 0 &&
                    rename(replacement.c_str(), deployment.store.c_str()) == 0;
    const auto stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!ok) {
      state.SkipWithError("cannot replace the store");
      break;
    }
  }
  SetCounters(state, deployment);
}

// The system calls that every finished session costs, whatever the parsing: the liveness
// probe (a connect to the session's abstract address, here one that nobody holds, on the
// run's socket; and with a socket of its own, as a probe outside a run makes) and the
// check that the parsed store is still the file on disk (stat). Their sum per session,
// times the sessions, bounds GetPSR from below.
sockaddr_un AbsentEventAddress(socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "psrl-event:psrl-bench-nobody-holds-this";
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

void BM_SessionProbeOnSharedSocket(benchmark::State& state) {
  socklen_t length = 0;
  const sockaddr_un address = AbsentEventAddress(length);
  const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(connect(probe, reinterpret_cast<const sockaddr*>(&address), length));
  }
  close(probe);
}

void BM_SessionProbeOnFreshSocket(benchmark::State& state) {
  socklen_t length = 0;
  const sockaddr_un address = AbsentEventAddress(length);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    benchmark::DoNotOptimize(connect(probe, reinterpret_cast<const sockaddr*>(&address), length));
    close(probe);
  }
}

void BM_SessionStoreCheck(benchmark::State& state) {
  const Deployment& deployment = DeploymentFor(1000);
  struct stat info {};
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(stat(deployment.store.c_str(), &info));
  }
}

// What a call under the store's lock does instead of one probe per session: one snapshot
// of the bound addresses, here with `live` sessions held beside whatever else the machine
// has bound, and one lookup per session in it.
void BM_LivenessSnapshot(benchmark::State& state) {
  std::vector<psrl::platform::HeldSession> held;
  for (int64_t i = 0; i < state.range(0); ++i) {
    held.emplace_back(u"psrl-bench-live-" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
  }
  psrl::platform::posix::LivenessSnapshot snapshot;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (!snapshot.Take()) {
      state.SkipWithError("sock_diag is not available: calls probe every session");
      break;
    }
  }
}

void BM_SessionSnapshotLookup(benchmark::State& state) {
  const psrl::platform::HeldSession held(u"psrl-bench-live");
  psrl::platform::posix::LivenessSnapshot snapshot;
  if (!snapshot.Take()) {
    state.SkipWithError("sock_diag is not available");
    return;
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const auto address = psrl::platform::posix::MakeEventAddress(u"{0F3A-1234-5678}-session");
    benchmark::DoNotOptimize(snapshot.Lookup(address));
  }
}

// What a page of fresh memory costs the call that first writes to it: 8 MiB mapped, one
// byte written per 4 KiB, unmapped. Arg 0: faulted in as written (4 KiB pages); 1: the
// whole block faulted in by one MADV_POPULATE_WRITE; 2: 2 MiB huge pages
// (MADV_HUGEPAGE, where the kernel allows them). An iteration covers 2,048 pages of 4 KiB.
void BM_FreshPages(benchmark::State& state) {
  constexpr size_t kHuge = size_t{2} << 20;
  constexpr size_t kSize = size_t{8} << 20;
  const int64_t how = state.range(0);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    void* mapped =
        mmap(nullptr, kSize + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    auto* block = reinterpret_cast<char*>((start + kHuge - 1) / kHuge * kHuge);
    if (how == 1) (void)madvise(block, kSize, MADV_POPULATE_WRITE);
    if (how == 2) (void)madvise(block, kSize, MADV_HUGEPAGE);
    for (size_t at = 0; at < kSize; at += 4096) block[at] = 1;
    benchmark::ClobberMemory();
    munmap(mapped, kSize + kHuge);
  }
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)->Arg(10000)->Arg(100000);
  benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_GetPsrDeliverAll)->Apply(Sizes);
BENCHMARK(BM_GetPsrDeliverAllWithoutRecord)->Apply(Sizes);
BENCHMARK(BM_GetPsrBufferTooSmall)->Apply(Sizes);
BENCHMARK(BM_GetPsrCraftedNames)
    ->ArgNames({"sessions", "crafted"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorRewriteStore)->Apply(Sizes);
BENCHMARK(BM_SessionProbeOnSharedSocket)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionProbeOnFreshSocket)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionStoreCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LivenessSnapshot)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionSnapshotLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshPages)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

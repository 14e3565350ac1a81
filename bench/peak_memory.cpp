// Peak memory of a process that reports one store: psrl_peak_memory FOLDER [BUFFER_BYTES]
// FOLDER holds libpsrl.so, psrl.ini and plg.dat. Loads the library, reads VmHWM, calls
// GetPSR once with a buffer of BUFFER_BYTES (default 64 MiB, room for every line of a
// store of 100,000 sessions), reads VmHWM again, and prints both in KiB with the store's
// size, the call's time and the lines' bytes:
//   before_kib=... after_kib=... store_kib=... seconds=... needed=... written=...
// The lines written fill the host's buffer: they are the host's memory, in after_kib too.
#include <dlfcn.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using GetPsrFunction = int32_t (*)(char*, int32_t, int32_t*, uint32_t, int32_t);

long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: psrl_peak_memory FOLDER [BUFFER_BYTES]\n", stderr);
    return 2;
  }
  const std::string library = std::string(argv[1]) + "/libpsrl.so";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "psrl_peak_memory: %s\n", dlerror());
    return 1;
  }
  const auto getPsr = reinterpret_cast<GetPsrFunction>(dlsym(handle, "GetPSR"));
  if (getPsr == nullptr) return 1;
  // The host's buffer, left uninitialised: only the part the lines fill becomes resident.
  const int32_t bufferSize = argc == 3 ? static_cast<int32_t>(std::atol(argv[2])) : 64 << 20;
  const std::unique_ptr<char[]> buffer(new char[std::max(bufferSize, 1)]);
  struct stat store {};
  const std::string storePath = std::string(argv[1]) + "/plg.dat";
  const long storeKib = stat(storePath.c_str(), &store) == 0 ? store.st_size / 1024 : -1;
  const long before = PeakResidentKib();
  int32_t written = 0;
  const auto started = std::chrono::steady_clock::now();
  const int32_t needed = getPsr(buffer.get(), bufferSize, &written, 65001, 1000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long after = PeakResidentKib();
  std::printf("before_kib=%ld after_kib=%ld store_kib=%ld seconds=%.2f needed=%d written=%d\n",
              before, after, storeKib, seconds, needed, written);
  // Everything delivered, or (with a smaller buffer) at least a line.
  return needed == 0 || written > 0 ? 0 : 1;
}

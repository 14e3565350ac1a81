// The Windows build timed inside a Windows process (run under Wine by scripts/bench.sh):
//   psrl_wine_peer FOLDER...
// Each FOLDER holds psrl.dll, psrl.ini and plg.pristine (a store as the recorder writes it
// on Windows). For each folder the program first times the floor of a call that changes
// the store: plg.pristine copied to floor.dat, then read whole, written anew beside it,
// flushed and renamed over it with MoveFileExW (write-through), as the library replaces the
// store. Then it copies plg.pristine to plg.dat, loads that folder's psrl.dll, times one
// GetPSR call that delivers every line, and prints one line (times from
// QueryPerformanceCounter):
//   FOLDER milliseconds needed written remaining_bytes_of_store floor_milliseconds
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using GetPsrFunction = int32_t(__cdecl*)(char*, int32_t, int32_t*, uint32_t, int32_t);

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(stop.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// The least a call that changes the store must do: read it, write it anew, flush it and
// put it in the old one's place. -1 when a step failed.
double FloorMilliseconds(const std::wstring& folder) {
  const std::wstring store = folder + L"\\floor.dat";
  const std::wstring copy = folder + L"\\floor.new";
  if (!CopyFileW((folder + L"\\plg.pristine").c_str(), store.c_str(), FALSE)) return -1;
  LARGE_INTEGER start{};
  LARGE_INTEGER stop{};
  QueryPerformanceCounter(&start);
  const HANDLE in = CreateFileW(store.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size{};
  GetFileSizeEx(in, &size);
  const auto bytes = static_cast<DWORD>(size.QuadPart);
  const std::unique_ptr<char[]> content(new char[bytes + 1]);
  DWORD got = 0;
  const bool read = ReadFile(in, content.get(), bytes + 1, &got, nullptr) != FALSE;
  CloseHandle(in);
  const HANDLE out = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!read || out == INVALID_HANDLE_VALUE) return -1;
  DWORD put = 0;
  const bool written =
      WriteFile(out, content.get(), got, &put, nullptr) != FALSE && FlushFileBuffers(out) != FALSE;
  CloseHandle(out);
  const bool replaced =
      written && MoveFileExW(copy.c_str(), store.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  QueryPerformanceCounter(&stop);
  DeleteFileW(copy.c_str());
  DeleteFileW(store.c_str());
  return replaced ? Milliseconds(start, stop) : -1;
}

int Report(const std::wstring& folder) {
  const double floor = FloorMilliseconds(folder);
  const std::wstring pristine = folder + L"\\plg.pristine";
  const std::wstring store = folder + L"\\plg.dat";
  if (!CopyFileW(pristine.c_str(), store.c_str(), FALSE)) {
    std::fwprintf(stderr, L"psrl_wine_peer: cannot copy %ls\n", pristine.c_str());
    return 1;
  }
  const HMODULE library = LoadLibraryW((folder + L"\\psrl.dll").c_str());
  if (library == nullptr) {
    std::fwprintf(stderr, L"psrl_wine_peer: cannot load psrl.dll from %ls\n", folder.c_str());
    return 1;
  }
  const auto getPsr =
      reinterpret_cast<GetPsrFunction>(reinterpret_cast<void*>(GetProcAddress(library, "GetPSR")));
  if (getPsr == nullptr) return 1;

  constexpr int32_t kBufferSize = 64 << 20;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  LARGE_INTEGER start{};
  LARGE_INTEGER stop{};
  int32_t written = 0;
  QueryPerformanceCounter(&start);
  const int32_t needed = getPsr(buffer.get(), kBufferSize, &written, 65001, 1000);
  QueryPerformanceCounter(&stop);
  FreeLibrary(library);

  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  uint64_t remaining = 0;
  if (GetFileAttributesExW(store.c_str(), GetFileExInfoStandard, &attributes)) {
    remaining = (uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
  }
  std::wprintf(L"%ls %.3f %d %d %llu %.3f\n", folder.c_str(), Milliseconds(start, stop), needed,
               written, static_cast<unsigned long long>(remaining), floor);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputws(L"usage: psrl_wine_peer FOLDER...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (Report(argv[i]) != 0) status = 1;
  }
  return status;
}

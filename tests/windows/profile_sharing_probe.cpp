// What the profile functions' writes share with other handles of the store, as this
// system (Windows or Wine) implements them: the store engine must neither make the
// recorder's writes fail nor fail itself while the recorder writes. Not a test: it prints
// what it finds.
//
//   psrl_profile_sharing_probe FOLDER   the findings, with FOLDER as scratch space
//   psrl_profile_sharing_probe FOLDER writer EVENT   (itself) a recorder writing until EVENT
//
// 1. WritePrivateProfileStringW while another handle of the store is open, per access and
//    share mode of that handle.
// 2. MoveFileExW and ReplaceFileW over the store while another handle is open.
// 3. Whether a profile write rewrites the store in place (the same file) or replaces it.
// 4. Beside a writer process: how many whole-file reads come out short (caught during its
//    rewrite), and how many MoveFileExW / ReplaceFileW over the store fail, and how many of
//    its own writes they make fail.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kPhaseMilliseconds = 4000;

struct HeldHandle {
  const char* what;
  DWORD access;
  DWORD share;
};

constexpr HeldHandle kHeldHandles[] = {
    {"no access, share R|W|D", 0, kShareAll},
    {"GENERIC_READ, share R|W|D", GENERIC_READ, kShareAll},
    {"GENERIC_READ, share R|W", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"GENERIC_READ, share R", GENERIC_READ, FILE_SHARE_READ},
    {"GENERIC_READ|WRITE, share R|W|D", GENERIC_READ | GENERIC_WRITE, kShareAll},
    {"GENERIC_READ|WRITE, share R|W", GENERIC_READ | GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"GENERIC_READ|DELETE, share R|W|D", GENERIC_READ | DELETE, kShareAll},
};

// The whole file, read through a handle that shares everything; empty when it cannot be
// opened.
std::string ReadWhole(const fs::path& file, bool& opened) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  opened = handle != INVALID_HANDLE_VALUE;
  if (!opened) return {};
  std::string bytes(1 << 20, '\0');
  DWORD got = 0;
  ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(handle);
  bytes.resize(got);
  return bytes;
}

void WriteWhole(const fs::path& file, const std::string& bytes) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(handle);
}

void FreshStore(const fs::path& store, int sections) {
  DeleteFileW(store.c_str());
  for (int index = 0; index < sections; ++index) {
    WritePrivateProfileStringW((L"s" + std::to_wstring(index)).c_str(), L"Key",
                               L"0123456789012345678901234567890123456789", store.c_str());
  }
}

uint64_t FileIndex(const fs::path& file) {
  const HANDLE handle = CreateFileW(file.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  return (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Replaces `store` by `next` in one of the two ways; the error, 0 when it worked.
DWORD Replace(const fs::path& store, const fs::path& next, bool move) {
  const BOOL done = move ? MoveFileExW(next.c_str(), store.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                         : ReplaceFileW(store.c_str(), next.c_str(), nullptr, 0, nullptr, nullptr);
  const DWORD error = done != FALSE ? 0 : GetLastError();
  DeleteFileW(next.c_str());
  return error;
}

void WritesBesideHandles(const fs::path& store) {
  std::printf("1. WritePrivateProfileStringW while another handle is open\n");
  for (const auto& held : kHeldHandles) {
    FreshStore(store, 1);
    const HANDLE handle = CreateFileW(store.c_str(), held.access, held.share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const BOOL written = WritePrivateProfileStringW(L"new", L"Key", L"value", store.c_str());
    const DWORD error = written != FALSE ? 0 : GetLastError();
    bool opened = false;
    const bool onDisk = ReadWhole(store, opened).find("[new]") != std::string::npos;
    std::printf("   %-34s write %s (error %lu), on disk: %s\n", held.what,
                written != FALSE ? "ok    " : "FAILED", error, onDisk ? "yes" : "no");
    CloseHandle(handle);
  }
}

void ReplacesBesideHandles(const fs::path& store, const fs::path& next) {
  std::printf("2. MoveFileExW / ReplaceFileW over the store while another handle is open\n");
  for (const auto& held : kHeldHandles) {
    for (const bool move : {true, false}) {
      FreshStore(store, 1);
      WriteWhole(next, "[replaced]\r\nKey=1\r\n");
      const HANDLE handle = CreateFileW(store.c_str(), held.access, held.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      const DWORD error = Replace(store, next, move);
      std::printf("   %-34s %s %s (error %lu)\n", held.what, move ? "MoveFileExW " : "ReplaceFileW",
                  error == 0 ? "ok" : "FAILED", error);
      CloseHandle(handle);
    }
  }
}

void RewriteInPlace(const fs::path& store) {
  FreshStore(store, 1);
  const uint64_t before = FileIndex(store);
  WritePrivateProfileStringW(L"new", L"Key", L"value", store.c_str());
  std::printf("3. a profile write %s\n", FileIndex(store) == before
                                             ? "rewrites the store in place (same file)"
                                             : "replaces the store by another file");
}

// The writer process: rewrites one key of the store until `event` is set.
int Writer(const fs::path& store, const std::wstring& event) {
  const HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, event.c_str());
  if (stop == nullptr) return 2;
  long writes = 0;
  long failed = 0;
  DWORD lastError = 0;
  for (; WaitForSingleObject(stop, 0) != WAIT_OBJECT_0; ++writes) {
    const std::wstring value = L"x" + std::to_wstring(writes % 10);
    if (WritePrivateProfileStringW(L"s0", L"Key", value.c_str(), store.c_str()) == FALSE) {
      ++failed;
      lastError = GetLastError();
    }
  }
  std::printf("   the writer: %ld writes, %ld failed (last error %lu)\n", writes, failed,
              lastError);
  CloseHandle(stop);
  return 0;
}

void BesideAWriter(const fs::path& store, const fs::path& next, const std::string& what) {
  std::printf("4. a writer process rewrites the store; this one %s for %lu ms\n", what.c_str(),
              kPhaseMilliseconds);
  FreshStore(store, 300);
  WritePrivateProfileStringW(L"s0", L"Key", L"x0", store.c_str());  // the writer's length
  bool opened = false;
  const size_t fullSize = ReadWhole(store, opened).size();
  const std::wstring event = L"psrl-sharing-probe-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  std::vector<wchar_t> self(32768);
  GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  std::wstring commandLine = L"\"" + std::wstring(self.data()) + L"\" \"" +
                             store.parent_path().wstring() + L"\" writer \"" + event + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION writer{};
  if (CreateProcessW(self.data(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &writer) == FALSE) {
    std::printf("   cannot start the writer\n");
    return;
  }
  long tries = 0;
  long failed = 0;
  long shortReads = 0;
  DWORD lastError = 0;
  for (const ULONGLONG end = GetTickCount64() + kPhaseMilliseconds; GetTickCount64() < end;
       ++tries) {
    const std::string bytes = ReadWhole(store, opened);
    if (what == "reads") {
      if (!opened) ++failed;
      // The writer keeps the length: anything shorter was caught mid-write.
      if (opened && bytes.size() < fullSize) ++shortReads;
      continue;
    }
    WriteWhole(next, bytes);
    const DWORD error = Replace(store, next, what == "moves");
    if (error != 0) {
      ++failed;
      lastError = error;
    }
  }
  SetEvent(stop);
  WaitForSingleObject(writer.hProcess, INFINITE);
  CloseHandle(writer.hProcess);
  CloseHandle(writer.hThread);
  CloseHandle(stop);
  std::printf("   this one: %ld %s, %ld failed (last error %lu), %ld short\n", tries, what.c_str(),
              failed, lastError, shortReads);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: psrl_profile_sharing_probe FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path store = folder / "plg.dat";
  if (argc == 4 && std::wstring(argv[2]) == L"writer") return Writer(store, argv[3]);
  fs::create_directories(folder);
  const fs::path next = folder / "plg.next";
  WritesBesideHandles(store);
  ReplacesBesideHandles(store, next);
  RewriteInPlace(store);
  for (const char* what : {"reads", "moves", "replaces"}) BesideAWriter(store, next, what);
  std::fflush(stdout);
  return 0;
}

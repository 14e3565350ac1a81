// A store that the host may not change on Windows: a line is handed over only once its
// sessions are gone, so such a call delivers nothing, changes nothing and says why in its
// last error; once the store can be changed, each session comes out once.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/deployed_library.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

StoreSection Session(const std::string& name) {
  return {name, {{"UserID", "5"}, {"GameFullPath", "C:\\g\\" + name}, {"GamingTime", "7"}}};
}
std::string LineOf(const std::string& name) { return "5;;;C:\\g\\" + name + ";;7;7;1;1;0\r\n"; }

struct UnchangeableCase {
  const char* what;
  // Makes the store unchangeable; returns what makes it changeable again.
  std::function<std::function<void()>(const std::wstring& store)> hinder;
  DWORD error;  // the call's last error meanwhile
};

TEST(UnchangeableStoreTest, NothingIsHandedOverWhileTheStoreCannotBeChanged) {
  const UnchangeableCase cases[] = {
      {"the read-only attribute",
       [](const std::wstring& store) -> std::function<void()> {
         EXPECT_TRUE(SetFileAttributesW(store.c_str(), FILE_ATTRIBUTE_READONLY));
         return [store] { SetFileAttributesW(store.c_str(), FILE_ATTRIBUTE_NORMAL); };
       },
       ERROR_ACCESS_DENIED},
      {"another handle that shares reading only",
       [](const std::wstring& store) -> std::function<void()> {
         const HANDLE held = CreateFileW(store.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(held, INVALID_HANDLE_VALUE);
         return [held] { CloseHandle(held); };
       },
       ERROR_SHARING_VIOLATION},
      {"another handle that shares nothing: the store cannot even be read",
       [](const std::wstring& store) -> std::function<void()> {
         const HANDLE held = CreateFileW(store.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(held, INVALID_HANDLE_VALUE);
         return [held] { CloseHandle(held); };
       },
       ERROR_SHARING_VIOLATION},
  };
  for (const UnchangeableCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const LoadedLibrary library(folder.path(), kLibraryFileName);
    const auto store = folder / "plg.dat";
    WriteStore(store, {Session("a"), Session("b")});
    const std::string before = ReadFileBytes(store);
    std::function<void()> release = c.hinder(store.wstring());

    const CallOutcome call = CallWithGuard(library.getPsr(), {});
    EXPECT_EQ(call.text, "");
    EXPECT_EQ(call.written, 0);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.lastError, c.error);
    release();
    EXPECT_EQ(ReadFileBytes(store), before);

    // Once the store may be changed, what is left comes out once.
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, LineOf("a") + LineOf("b"));
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, "");
  }
}

// The store is replaced by a new file: the attributes that say how it is shown and kept
// go with it.
TEST(UnchangeableStoreTest, AChangedStoreKeepsItsAttributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  TempFolder folder;
  const LoadedLibrary library(folder.path(), kLibraryFileName);
  const auto store = folder / "plg.dat";
  WriteStore(store, {Session("a")});
  ASSERT_TRUE(SetFileAttributesW(store.wstring().c_str(), kKept));
  ASSERT_EQ(GetFileAttributesW(store.wstring().c_str()) & kKept, kKept);

  EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, LineOf("a"));
  EXPECT_EQ(ReadStore(store), StoreContent{});
  const DWORD attributes = GetFileAttributesW(store.wstring().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & kKept, kKept);
}

}  // namespace
}  // namespace psrl::testing

// How the Windows liveness test reads a failed OpenEventW: only a name that no event has,
// or can have, means the session finished; an event that exists but cannot be opened
// with full access keeps its session in the store.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace psrl::platform {
namespace {

// An object that stays while the test looks at its name.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

std::wstring Unique(const wchar_t* base) {
  return std::wstring(base) + L"-" + std::to_wstring(GetCurrentProcessId());
}

TEST(NamedEventTest, OnlyANameNoEventHasMeansFinished) {
  // An event whose security allows nobody anything: it exists, and cannot be opened.
  SECURITY_DESCRIPTOR noAccess;
  ASSERT_TRUE(InitializeSecurityDescriptor(&noAccess, SECURITY_DESCRIPTOR_REVISION));
  ACL emptyAcl;
  ASSERT_TRUE(InitializeAcl(&emptyAcl, sizeof emptyAcl, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&noAccess, TRUE, &emptyAcl, FALSE));
  SECURITY_ATTRIBUTES locked{sizeof locked, &noAccess, FALSE};
  const std::wstring lockedName = Unique(L"locked-event");
  const Handle lockedEvent(CreateEventW(&locked, TRUE, FALSE, lockedName.c_str()));
  ASSERT_TRUE(lockedEvent.valid());
  const std::wstring heldName = Unique(L"held-event");
  const Handle heldEvent(CreateEventW(nullptr, TRUE, FALSE, heldName.c_str()));
  ASSERT_TRUE(heldEvent.valid());
  const std::wstring mutexName = Unique(L"a-mutex");
  const Handle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  ASSERT_TRUE(mutex.valid());

  struct Case {
    const char* what;
    std::wstring name;
    bool live;
  };
  const Case cases[] = {
      {"an event", heldName, true},
      {"an event that may not be opened", lockedName, true},
      {"no object of that name", Unique(L"never-created"), false},
      {"a mutex of that name", mutexName, false},
      {"a name with a backslash", L"no\\such\\path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NamedEventIsOpen(reinterpret_cast<const char16_t*>(c.name.c_str())), c.live);
  }
}

}  // namespace
}  // namespace psrl::platform

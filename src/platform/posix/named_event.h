// The Linux stand-in for named events: an abstract-namespace datagram socket whose
// address is derived from the event's name. The owner of a running session keeps a
// socket bound to that address; the kernel drops it when that process ends, as Windows
// drops an event with its last handle.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

namespace psrl::platform::posix {

// The abstract socket address of the named event `name`, and its length for
// bind()/connect().
struct EventAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};
EventAddress MakeEventAddress(std::u16string_view name);

// Tests liveness by connecting an unbound socket to the event's address: success means
// live, any failure finished. It never binds, so it can never take a name from its owner.
//
// One probe serves any number of tests: creating and closing a socket costs more than
// the connect itself, and a report tests every session of the store. A failed connect
// leaves the socket unconnected, and a successful one is dissolved at once (connect to
// AF_UNSPEC), so between tests it refers to no owner's socket, just as a closed one
// would not. Not thread-safe.
class EventProbe {
 public:
  EventProbe() = default;
  ~EventProbe() { Close(); }
  EventProbe(const EventProbe&) = delete;
  EventProbe& operator=(const EventProbe&) = delete;

  bool IsLive(const EventAddress& address);
  void Close() noexcept;

 private:
  int socket_ = -1;  // opened at the first test
};

}  // namespace psrl::platform::posix

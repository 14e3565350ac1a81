// The Linux stand-in for named events: an abstract-namespace datagram socket whose
// address is derived from the event's name. The owner of a running session keeps a
// socket bound to that address; the kernel drops it when that process ends, as Windows
// drops an event with its last handle.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>
#include <vector>

namespace psrl::platform::posix {

// The abstract socket address of the named event `name`, and its length for
// bind()/connect().
struct EventAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};
EventAddress MakeEventAddress(std::u16string_view name);

// Tests liveness by connecting an unbound socket to the event's address: only a refusal
// because nothing is bound there means finished; success, or any other failure (no probe
// socket, a socket of another kind holding the address), means live, since a session
// that is not known to have finished must not be reported. It never binds, so it can
// never take a name from its owner.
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
  int descriptor() const { return socket_; }

 private:
  // Connects to `address` and dissolves the connection again; false (errno set) when the
  // connect failed.
  bool Connects(const EventAddress& address);

  int socket_ = -1;  // opened at the first test
};

// The liveness of every named event at one instant: the bound addresses of the network
// namespace, read once (see bound_addresses.h). A report takes it after it has locked the
// store and before it reads the store, and answers every session of the store from it,
// instead of one probe per session.
//
// This is as safe as a probe per session, by the recorder's convention: it holds a
// session's address before it writes the session's section, and writes the session's
// final values before it releases the address. A session whose address is not in the
// snapshot has therefore either written its final values before the snapshot, so before
// the report read the store, or takes its address only after the snapshot, and then
// cannot write its section while the report holds the store's lock. A session in the
// snapshot is skipped as live, as a probe would skip it; should it end during the report,
// it is reported by the next one.
class LivenessSnapshot {
 public:
  enum class Answer { kLive, kFinished, kUnknown };

  // Reads the bound addresses; false (and every answer kUnknown) when they cannot be read.
  bool Take();
  void Forget() noexcept;
  bool taken() const { return taken_; }
  // Whether the snapshot was taken and holds no event's address: then every session has
  // finished, which a report finds out without making each session's address.
  bool NoneBound() const { return taken_ && bound_.empty(); }

  // Whether a socket held `address` when the snapshot was taken: kUnknown when none was
  // taken, and a probe must decide.
  Answer Lookup(const EventAddress& address) const;

 private:
  bool taken_ = false;
  std::vector<std::string> bound_;  // sorted abstract names, trailing zero bytes dropped
};

}  // namespace psrl::platform::posix

// The abstract unix-socket addresses bound in this process's network namespace, read
// at one instant through the sock_diag netlink interface, which reports each socket's
// address as its exact bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace psrl::platform::posix {

// Abstract names (the bytes after the leading zero), each list sorted.
struct BoundAbstractNames {
  // Datagram sockets without a peer: a datagram socket's connect() to one succeeds.
  std::vector<std::string> connectable;
  // Any other socket bound to such a name (a stream socket, a datagram socket connected
  // to a peer): whether a connect() succeeds is not told by the name alone.
  std::vector<std::string> other;
};

// The bound abstract names that start with `prefix`. Nothing when sock_diag cannot be
// used here (no netlink, a filter forbids it, an unexpected answer) or when the kernel
// answered in more than one piece: between two pieces of a dump the kernel lets go of
// its socket table, and a socket removed then can make it skip one that stays bound, so
// only an answer produced in one pass over the table lists every socket bound through it.
std::optional<BoundAbstractNames> ReadBoundAbstractNames(std::string_view prefix);

}  // namespace psrl::platform::posix

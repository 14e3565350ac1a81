#include "platform/posix/bound_addresses.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace psrl::platform::posix {
namespace {

// What one dump message can take at most: its header, the socket's description, the
// name attribute (108 bytes of address) and the peer attribute.
constexpr size_t kLargestEntry = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(unix_diag_msg)) +
                                 NLA_ALIGN(NLA_HDRLEN + 108) + NLA_ALIGN(NLA_HDRLEN + 4);
// The kernel fills a dump piece of NLMSG_GOODSIZE bytes (a page, at most 8 KiB, less its
// bookkeeping) or, once the reader has received with a larger buffer, of up to 32 KiB
// less its bookkeeping; the bookkeeping takes well under 1 KiB.
constexpr size_t kBookkeeping = 1024;
constexpr size_t kLargePiece = 32768 - kBookkeeping;
constexpr size_t kReceiveBuffer = 65536;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool SendDumpRequest(int fd, uint32_t sequence, uint32_t states, uint32_t show) {
  struct {
    nlmsghdr header;
    unix_diag_req body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_UNIX;
  request.body.udiag_states = states;
  request.body.udiag_show = show;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                sizeof kernel) == static_cast<ssize_t>(sizeof request);
}

// One socket's description: its type, whether it has a peer, and its name, if any.
struct DumpEntry {
  uint8_t type = 0;
  bool hasPeer = false;
  std::string_view name;  // sun_path bytes, the leading zero included
};

// `message` is one whole dump message of `length` bytes, header included.
DumpEntry ParseEntry(const char* message, size_t length) {
  DumpEntry entry;
  unix_diag_msg description{};
  std::memcpy(&description, message + NLMSG_HDRLEN, sizeof description);
  entry.type = description.udiag_type;
  size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof description);
  while (at < length && length - at >= NLA_HDRLEN) {
    nlattr attribute{};
    std::memcpy(&attribute, message + at, sizeof attribute);
    if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > length - at) {
      break;
    }
    const std::string_view payload(message + at + NLA_HDRLEN, attribute.nla_len - NLA_HDRLEN);
    if (attribute.nla_type == UNIX_DIAG_NAME) {
      entry.name = payload;
    } else if (attribute.nla_type == UNIX_DIAG_PEER) {
      entry.hasPeer = true;
    }
    at += NLA_ALIGN(attribute.nla_len);
  }
  return entry;
}

// Receives the answer to the dump `sequence`, handing each entry to `take`. False when
// the answer is an error, is cut or came in pieces that cannot be told to be one pass.
template <typename Take>
bool ReceiveDump(int fd, uint32_t sequence, std::vector<char>& buffer, Take&& take) {
  const size_t page = static_cast<size_t>(std::max(sysconf(_SC_PAGESIZE), 4096L));
  const size_t smallPiece = std::min<size_t>(page, 8192) - kBookkeeping;
  size_t piecesWithEntries = 0;
  for (;;) {
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(fd, &message, 0);
    if (received <= 0 || (message.msg_flags & MSG_TRUNC) != 0) {
      return false;
    }
    const auto length = static_cast<size_t>(received);
    bool done = false;
    bool entries = false;
    for (size_t at = 0; at < length && length - at >= NLMSG_HDRLEN;) {
      nlmsghdr header{};
      std::memcpy(&header, buffer.data() + at, sizeof header);
      if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > length - at) {
        return false;
      }
      const char* const entryBytes = buffer.data() + at;
      at += NLMSG_ALIGN(header.nlmsg_len);
      if (header.nlmsg_seq != sequence) {
        continue;
      }
      if (header.nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header.nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        return false;  // NLMSG_ERROR, or not what was asked
      }
      entries = true;
      take(ParseEntry(entryBytes, header.nlmsg_len));
    }
    if (entries) {
      // One pass over the table fills one piece and leaves room in it; a piece with too
      // little room left may have been cut short, which the next piece continues.
      const bool roomLeft =
          length + kLargestEntry <= smallPiece ||
          (length > smallPiece + kBookkeeping && length + kLargestEntry <= kLargePiece);
      if (++piecesWithEntries > 1 || !roomLeft) {
        return false;
      }
    }
    if (done) {
      return true;
    }
  }
}

}  // namespace

std::optional<BoundAbstractNames> ReadBoundAbstractNames(std::string_view prefix) {
  const Descriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) {
    return std::nullopt;
  }
  // The kernel answers at once; the bound only guards against one that never does.
  const timeval patience{.tv_sec = 2, .tv_usec = 0};
  if (setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) != 0) {
    return std::nullopt;
  }
  std::vector<char> buffer(kReceiveBuffer);
  // A dump that matches nothing, received with the large buffer, makes the kernel fill
  // the pieces of the next dump up to 32 KiB instead of a page.
  if (!SendDumpRequest(diag.get(), 1, 0, 0) ||
      !ReceiveDump(diag.get(), 1, buffer, [](const DumpEntry&) {})) {
    return std::nullopt;
  }
  BoundAbstractNames names;
  const auto take = [&](const DumpEntry& entry) {
    // Abstract names only: a zero byte, then the name.
    if (entry.name.size() < 1 + prefix.size() || entry.name[0] != '\0' ||
        entry.name.substr(1, prefix.size()) != prefix) {
      return;
    }
    const bool connectable = entry.type == SOCK_DGRAM && !entry.hasPeer;
    (connectable ? names.connectable : names.other).emplace_back(entry.name.substr(1));
  };
  if (!SendDumpRequest(diag.get(), 2, ~0U, UDIAG_SHOW_NAME | UDIAG_SHOW_PEER) ||
      !ReceiveDump(diag.get(), 2, buffer, take)) {
    return std::nullopt;
  }
  std::sort(names.connectable.begin(), names.connectable.end());
  std::sort(names.other.begin(), names.other.end());
  return names;
}

}  // namespace psrl::platform::posix

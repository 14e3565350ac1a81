#include "platform/posix/named_event.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "platform/fnv1a.h"
#include "platform/posix/bound_addresses.h"
#include "platform/utf8.h"

namespace psrl::platform::posix {
namespace {

// Both forms of address start with this.
constexpr std::string_view kEventPrefix = "psrl-event";
constexpr std::string_view kNamedPrefix = "psrl-event:";
constexpr std::string_view kHashedPrefix = "psrl-event#";
// sun_path less the leading zero byte of the abstract namespace.
constexpr size_t kMaxAbstractName = sizeof(sockaddr_un::sun_path) - 1;

}  // namespace

EventAddress MakeEventAddress(std::u16string_view name) {
  EventAddress result;
  result.address.sun_family = AF_UNIX;
  // The name goes after the zero byte that marks the abstract namespace.
  char* const begin = result.address.sun_path + 1;
  char* end = begin;
  const auto append = [&end](std::string_view bytes) {
    end = std::copy(bytes.begin(), bytes.end(), end);
  };
  const bool ascii = std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; });
  if (ascii && kNamedPrefix.size() + name.size() <= kMaxAbstractName) {
    // The common case: ASCII is its own UTF-8, so no conversion is needed.
    append(kNamedPrefix);
    end = std::transform(name.begin(), name.end(), end,
                         [](char16_t c) { return static_cast<char>(c); });
  } else if (const std::string utf8 = EncodeUtf8(name);
             kNamedPrefix.size() + utf8.size() <= kMaxAbstractName) {
    append(kNamedPrefix);
    append(utf8);
  } else {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    append(kHashedPrefix);
    const uint64_t hash = Fnv1a64(std::string_view(utf8));
    for (int shift = 60; shift >= 0; shift -= 4) {
      *end++ = kHexDigits[(hash >> shift) & 0xF];
    }
  }
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + (end - begin));
  return result;
}

bool EventProbe::IsLive(const EventAddress& address) {
  if (socket_ < 0) {
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
      return true;  // no probe (descriptors or memory ran out): cannot tell, so live
    }
  }
  if (Connects(address)) {
    return true;
  }
  if (errno != ECONNREFUSED && errno != ENOENT) {
    // Something holds the address but refuses a datagram peer (a stream socket, a
    // datagram socket connected elsewhere), or the probe failed: not known to be finished.
    return true;
  }
  // An owner that bound the whole of sun_path holds the name followed by zero bytes.
  constexpr auto kWholeLength = static_cast<socklen_t>(sizeof(sockaddr_un));
  if (address.length < kWholeLength) {
    EventAddress padded = address;  // sun_path past the name is zero already
    padded.length = kWholeLength;
    if (Connects(padded) || (errno != ECONNREFUSED && errno != ENOENT)) {
      return true;
    }
  }
  return false;
}

bool EventProbe::Connects(const EventAddress& address) {
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    return false;
  }
  sockaddr none{};
  none.sa_family = AF_UNSPEC;
  if (connect(socket_, &none, sizeof none) != 0) {
    // Still connected to the owner: give the socket up rather than keep that reference.
    Close();
  }
  return true;
}

void EventProbe::Close() noexcept {
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
}

bool LivenessSnapshot::Take() {
  Forget();
  std::optional<BoundAbstractNames> names = ReadBoundAbstractNames(kEventPrefix);
  if (!names) {
    return false;
  }
  // Any socket bound to a name holds its event: a datagram socket connected elsewhere or
  // a stream socket refuses a probe, but only because something holds the address. An
  // owner that bound the whole of sun_path holds the name followed by zero bytes.
  bound_ = std::move(names->connectable);
  bound_.insert(bound_.end(), std::make_move_iterator(names->other.begin()),
                std::make_move_iterator(names->other.end()));
  for (std::string& name : bound_) {
    name.erase(name.find_last_not_of('\0') + 1);
  }
  std::sort(bound_.begin(), bound_.end());
  taken_ = true;
  return true;
}

void LivenessSnapshot::Forget() noexcept {
  taken_ = false;
  bound_ = {};
}

LivenessSnapshot::Answer LivenessSnapshot::Lookup(const EventAddress& address) const {
  if (!taken_) {
    return Answer::kUnknown;
  }
  // The abstract name: sun_path after its leading zero, as long as the address says.
  const std::string_view name(
      address.address.sun_path + 1,
      static_cast<size_t>(address.length) - offsetof(sockaddr_un, sun_path) - 1);
  return std::binary_search(bound_.begin(), bound_.end(), name, std::less<>()) ? Answer::kLive
                                                                               : Answer::kFinished;
}

}  // namespace psrl::platform::posix

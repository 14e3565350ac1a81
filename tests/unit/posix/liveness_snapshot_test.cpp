// Liveness from one snapshot of the bound addresses against liveness by a probe per
// session: on every case they must give the same answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/profile_functions.h"
#include "platform/held_session.h"
#include "platform/platform.h"
#include "platform/posix/named_event.h"
#include "platform/posix/run_state.h"
#include "profile_engine/profile_engine.h"
#include "support/temp_folder.h"

namespace psrl::platform {
namespace {

using posix::EventAddress;
using posix::EventProbe;
using posix::LivenessSnapshot;
using posix::MakeEventAddress;
using psrl::testing::TempFolder;
using psrl::testing::ToU16;
using psrl::testing::WriteFileBytes;

// A socket that holds an event's address otherwise than the recorder does: of another
// kind, connected to a peer of its own (a probe cannot connect to either), or bound with
// the whole of sun_path, the name followed by zero bytes.
class ForeignOwner {
 public:
  ForeignOwner(const std::u16string& name, int type, bool connected, bool padded = false) {
    EventAddress address = MakeEventAddress(name);
    if (padded) address.length = sizeof(address.address);
    socket_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address.address), address.length),
              0);
    if (connected) {
      // Connected to a peer of its own: a datagram socket then takes nothing from others.
      const EventAddress peerAddress = MakeEventAddress(name + u"-peer");
      peer_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(
          bind(peer_, reinterpret_cast<const sockaddr*>(&peerAddress.address), peerAddress.length),
          0);
      EXPECT_EQ(connect(socket_, reinterpret_cast<const sockaddr*>(&peerAddress.address),
                        peerAddress.length),
                0);
    }
  }
  ~ForeignOwner() {
    close(socket_);
    if (peer_ >= 0) close(peer_);
  }
  ForeignOwner(const ForeignOwner&) = delete;
  ForeignOwner& operator=(const ForeignOwner&) = delete;

 private:
  int socket_ = -1;
  int peer_ = -1;
};

// The name a store section with the bytes `header` gets from the profile engine, whatever
// its decoding of bytes that are not UTF-8.
std::u16string SectionNameFromBytes(const std::string& header) {
  const TempFolder folder;
  WriteFileBytes(folder / "store.ini", "[" + header + "]\nk=1\n");
  const std::u16string file = ToU16(folder / "store.ini");
  profile::ProfileEngine engine;
  EXPECT_EQ(
      engine.LockFolderOf(file.c_str(), std::chrono::steady_clock::now() + std::chrono::seconds(5)),
      LockOutcome::kLocked);
  engine.BeginRun();
  std::vector<char16_t> list(256);
  const uint32_t length =
      engine.ListSectionNames(file.c_str(), list.data(), static_cast<uint32_t>(list.size()));
  engine.EndRun();
  engine.UnlockFolder();
  return {list.data(), list.data() + std::max<uint32_t>(length, 1) - 1};
}

enum class Owner {
  kNone,
  kReleased,
  kHeld,
  kHeldAndProbed,
  kStreamSocket,
  kSeqpacketSocket,
  kConnectedDatagram,
  kPaddedAddress,
};

struct LivenessCase {
  const char* what;
  std::u16string name;
  Owner owner;
};

bool HeldSomehow(Owner owner) { return owner != Owner::kNone && owner != Owner::kReleased; }

// A datagram probe finds only datagram sockets: a stream or seqpacket socket bound to the
// name refuses it as an unbound name does. Only the snapshot sees those.
bool ProbeSees(Owner owner) {
  return HeldSomehow(owner) && owner != Owner::kStreamSocket && owner != Owner::kSeqpacketSocket;
}

std::unique_ptr<ForeignOwner> MakeForeignOwner(const LivenessCase& row) {
  switch (row.owner) {
    case Owner::kStreamSocket:
      return std::make_unique<ForeignOwner>(row.name, SOCK_STREAM, false);
    case Owner::kSeqpacketSocket:
      return std::make_unique<ForeignOwner>(row.name, SOCK_SEQPACKET, false);
    case Owner::kConnectedDatagram:
      return std::make_unique<ForeignOwner>(row.name, SOCK_DGRAM, true);
    case Owner::kPaddedAddress:
      return std::make_unique<ForeignOwner>(row.name, SOCK_DGRAM, false, true);
    default:
      return nullptr;
  }
}

// The cases' names carry this process's tag in front, so that they keep their relations
// (a prefix, a twin by case) and tests running side by side hold none of each other's.
std::vector<LivenessCase> Cases() {
  const std::u16string& tag = psrl::testing::SessionTag();
  const auto named = [&tag](std::u16string_view name) { return tag + std::u16string(name); };
  // A name of exactly `length` units, where the length itself is the case.
  const auto sized = [&tag](size_t length, char16_t unit) {
    return tag + std::u16string(length - tag.size(), unit);
  };
  const std::u16string lone = named(u"lone \xD800 surrogate");
  const std::u16string notUtf8 = named(SectionNameFromBytes("bytes \xFF\xC3 not UTF-8"));
  return {
      {"plain, held", named(u"Session-{4C1D}"), Owner::kHeld},
      {"plain, never held", named(u"no-such-session"), Owner::kNone},
      {"plain, released", named(u"released-session"), Owner::kReleased},
      {"held, probed before the snapshot", named(u"probed-session"), Owner::kHeldAndProbed},
      {"accented and astral, held", named(u"caf\u00E9 \U0001F3AE"), Owner::kHeld},
      {"lone surrogate, held", lone, Owner::kHeld},
      {"lone surrogate, released", lone + u"-2", Owner::kReleased},
      {"bytes that are not UTF-8, held", notUtf8, Owner::kHeld},
      {"bytes that are not UTF-8, never held", notUtf8 + u"-2", Owner::kNone},
      {"a unit that stands for a byte, held", named(u"raw \xDCFF byte"), Owner::kHeld},
      {"longest readable address, held", sized(96, u'a'), Owner::kHeld},
      {"hashed address, held", sized(97, u'a'), Owner::kHeld},
      {"hashed address, never held", sized(98, u'a'), Owner::kNone},
      {"long hashed address, held", sized(10000, u'x'), Owner::kHeld},
      {"long hashed address, released", sized(10000, u'y'), Owner::kReleased},
      {"case differs from a held name", named(u"session-{4c1d}"), Owner::kNone},
      {"prefix of a held name", named(u"Session-{4C1"), Owner::kNone},
      {"held name and a blank", named(u"Session-{4C1D} "), Owner::kNone},
      {"bound by a stream socket", named(u"stream-owner"), Owner::kStreamSocket},
      {"bound by a seqpacket socket", named(u"seqpacket-owner"), Owner::kSeqpacketSocket},
      {"bound by a connected datagram socket", named(u"connected-owner"),
       Owner::kConnectedDatagram},
      {"bound with the whole of sun_path", named(u"padded-owner"), Owner::kPaddedAddress},
  };
}

TEST(LivenessSnapshotTest, AgreesWithAProbePerSession) {
  const std::vector<LivenessCase> cases = Cases();
  std::vector<HeldSession> held;
  std::vector<std::unique_ptr<ForeignOwner>> foreign;
  EventProbe probe;
  for (const LivenessCase& row : cases) {
    switch (row.owner) {
      case Owner::kHeld:
      case Owner::kHeldAndProbed:
        held.emplace_back(row.name);
        ASSERT_TRUE(held.back().valid()) << row.what;
        // A probe leaves its mark on the owner's socket (the kernel counts it connected).
        if (row.owner == Owner::kHeldAndProbed) {
          EXPECT_TRUE(probe.IsLive(MakeEventAddress(row.name)));
        }
        break;
      case Owner::kReleased:
        ASSERT_TRUE(HeldSession(row.name).valid()) << row.what;
        break;
      case Owner::kNone:
        break;
      default:
        foreign.push_back(MakeForeignOwner(row));
        break;
    }
  }
  // Other programs of the machine may bind many sockets for a moment, and a dump that the
  // kernel gives in more than one piece is refused: try again a few times.
  LivenessSnapshot snapshot;
  for (int attempt = 0; attempt < 50 && !snapshot.Take(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!snapshot.taken()) {
    GTEST_SKIP() << "no one-pass sock_diag dump here: every session is probed";
  }

  for (const LivenessCase& row : cases) {
    SCOPED_TRACE(row.what);
    const EventAddress address = MakeEventAddress(row.name);
    const bool probed = probe.IsLive(address);
    const LivenessSnapshot::Answer answer = snapshot.Lookup(address);
    EXPECT_EQ(probed, ProbeSees(row.owner));
    EXPECT_EQ(answer, HeldSomehow(row.owner) ? LivenessSnapshot::Answer::kLive
                                             : LivenessSnapshot::Answer::kFinished);
  }
}

// Through the platform service: within a run under the store's lock every session is
// answered as it stood when the run began (see LivenessSnapshot for why that is safe);
// the answers agree with single probes made at that moment.
TEST(LivenessSnapshotTest, ARunUnderTheStoresLockAnswersFromItsSnapshot) {
  const std::vector<LivenessCase> cases = Cases();
  std::vector<HeldSession> held;
  std::vector<std::unique_ptr<ForeignOwner>> foreign;
  for (const LivenessCase& row : cases) {
    if (row.owner == Owner::kHeld || row.owner == Owner::kHeldAndProbed) {
      held.emplace_back(row.name);
    } else if (auto owner = MakeForeignOwner(row)) {
      foreign.push_back(std::move(owner));
    }
  }
  for (const LivenessCase& row : cases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NamedEventIsOpen(row.name.c_str()), ProbeSees(row.owner));
  }

  const TempFolder folder;
  const std::u16string store = ToU16(folder / "plg.dat");
  ASSERT_EQ(files::LockStore(store.c_str(), 1000), LockOutcome::kLocked);
  files::BeginRun();
  // The run falls back to probes when the dump cannot be read in one pass (other programs
  // of the machine may bind many sockets at this moment).
  const bool fromSnapshot = posix::TheSharedRunState().With(
      Claim::kIfOwned, [](posix::RunState* run) { return run->liveness.taken(); });
  for (const LivenessCase& row : cases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NamedEventIsOpen(row.name.c_str()),
              fromSnapshot ? HeldSomehow(row.owner) : ProbeSees(row.owner));
  }
  // A session that ends during the run stays live for it; one that begins during the run
  // cannot have written its section under the run's lock, so it is not live for it.
  held.clear();
  const std::u16string& endedName = cases.front().name;  // "plain, held"
  const std::u16string lateName = psrl::testing::SessionTag() + u"begun-during-the-run";
  const HeldSession late(lateName);
  if (fromSnapshot) {
    EXPECT_TRUE(NamedEventIsOpen(endedName.c_str()));
    EXPECT_FALSE(NamedEventIsOpen(lateName.c_str()));
  }
  files::EndRun();
  files::UnlockStore();
  // Outside a locked run every call probes.
  EXPECT_FALSE(NamedEventIsOpen(endedName.c_str()));
  EXPECT_TRUE(NamedEventIsOpen(lateName.c_str()));
}

}  // namespace
}  // namespace psrl::platform

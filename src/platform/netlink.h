// Tells when the machine's network may have come back: the kernel announces a default route
// or a new address (rtnetlink's route and address groups). Nothing is polled: a thread sleeps
// on the socket until the kernel writes to it or the subscription ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qm::platform {

class NetworkWatch {
 public:
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };
  virtual ~NetworkWatch() = default;
  // `on_network` runs on a thread of the watch each time a default route or a new address
  // appears, until the subscription is destroyed (which waits for a call that runs). Null
  // when the system cannot be watched.
  virtual std::unique_ptr<Subscription> Watch(std::function<void()> on_network) = 0;
};

// The kernel's rtnetlink announcements (NETLINK_ROUTE), in the network namespace of the
// thread that subscribes.
class NetlinkWatch : public NetworkWatch {
 public:
  std::unique_ptr<Subscription> Watch(std::function<void()> on_network) override;
};

// Whether a batch of rtnetlink messages announces a way out: a new unicast default route in
// the main table, or a new address that is usable beyond this host (not host-scoped, not
// still being checked for duplicates).
bool AnnouncesNetwork(const void* data, size_t len);

// Who opened the other end of a TCP connection on this machine's loopback: the user id of the
// socket 127.0.0.1:peer_port connected to 127.0.0.1:local_port, as the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) tell it. Empty when the kernel cannot tell (no sock_diag,
// the socket already gone).
std::optional<uint32_t> LoopbackPeerUid(int local_port, int peer_port);
// The uid of an inet_diag answer to a lookup of the socket 127.0.0.1:peer_port, or empty.
std::optional<uint32_t> PeerUidFromDiag(const void* data, size_t len, int peer_port);

}  // namespace qm::platform

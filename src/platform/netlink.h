// Tells when the machine's network may have come back: the kernel announces a default route
// or a new address (rtnetlink's route and address groups). Nothing is polled: a thread sleeps
// on the socket until the kernel writes to it or the subscription ends.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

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

}  // namespace qm::platform

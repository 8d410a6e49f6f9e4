/*
 * Listens to the kernel's netlink announcements for a new way onto the network, and asks the
 * kernel which user owns the other end of a loopback TCP connection. NetlinkWatch::Watch opens the
 * descriptors and hands them to a subscription, whose thread polls, drains and calls back when
 * AnnouncesNetwork recognises a default route or a usable address. LoopbackPeerUid sends one
 * request on a socket of its own and lets PeerUidFromDiag read the answer. Both parsers work on
 * plain bytes and stop at a message whose length does not fit.
 */
#include "platform/netlink.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace qm::platform {

namespace {

// The attributes after a message's fixed header `fixed` bytes long; calls f(type, data, len).
template <typename F>
void ForEachAttribute(const nlmsghdr* nh, size_t fixed, F f) {
  size_t off = NLMSG_LENGTH(fixed);
  off = (off + RTA_ALIGNTO - 1) & ~static_cast<size_t>(RTA_ALIGNTO - 1);
  const auto* base = reinterpret_cast<const unsigned char*>(nh);
  while (off + sizeof(rtattr) <= nh->nlmsg_len) {
    rtattr a;
    std::memcpy(&a, base + off, sizeof a);
    // A length below the header's own size could keep the walk from moving on, and one past the
    // message's end would read foreign bytes, so either ends it.
    if (a.rta_len < sizeof(rtattr) || off + a.rta_len > nh->nlmsg_len) return;
    f(a.rta_type, base + off + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
    // Steps are padded to 4 bytes: a 5-byte payload has rta_len 9, and the next attribute starts
    // 12 bytes on.
    off += RTA_ALIGN(a.rta_len);
  }
}

uint32_t U32(const unsigned char* p, size_t len, uint32_t fallback) {
  if (len < sizeof(uint32_t)) return fallback;
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool IsDefaultRoute(const nlmsghdr* nh) {
  if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  rtmsg rt;
  std::memcpy(&rt, NLMSG_DATA(nh), sizeof rt);
  if (rt.rtm_dst_len != 0 || rt.rtm_type != RTN_UNICAST) return false;
  // The header's table field has only 8 bits; RTA_TABLE, when present, carries the 32-bit number
  // and replaces it. A default route in another table does not count.
  uint32_t table = rt.rtm_table;
  ForEachAttribute(nh, sizeof(rtmsg), [&](unsigned type, const unsigned char* p, size_t len) {
    if (type == RTA_TABLE) table = U32(p, len, table);
  });
  return table == RT_TABLE_MAIN;
}

bool IsUsableAddress(const nlmsghdr* nh) {
  if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
  ifaddrmsg ifa;
  std::memcpy(&ifa, NLMSG_DATA(nh), sizeof ifa);
  if (ifa.ifa_scope == RT_SCOPE_HOST || ifa.ifa_scope == RT_SCOPE_NOWHERE) return false;
  uint32_t flags = ifa.ifa_flags;
  ForEachAttribute(nh, sizeof(ifaddrmsg), [&](unsigned type, const unsigned char* p, size_t len) {
    if (type == IFA_FLAGS) flags = U32(p, len, flags);
  });
  // An IPv6 address is announced again once its duplicate check has passed.
  return (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0;
}

// The callback runs on this object's own thread. The destructor waits for a call in progress, so
// the object must not be destroyed from inside the callback: the thread would then join itself.
class NetlinkSubscription : public NetworkWatch::Subscription {
 public:
  NetlinkSubscription(int sock, int wake, std::function<void()> on_network)
      : sock_(sock), wake_(wake), on_network_(std::move(on_network)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~NetlinkSubscription() override {
    const uint64_t one = 1;
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joined before the descriptors are closed: otherwise the thread could go on using a number
    // that has since been given to another file.
    thread_.join();
    close(sock_);
    close(wake_);
  }

 private:
  void Run() {
    for (;;) {
      pollfd p[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      // An overflowed receive queue shows up as POLLERR, and Drain has to read the error to clear
      // it. However many announcements are waiting, one drain makes at most one callback.
      if (p[0].revents & (POLLIN | POLLERR)) {
        if (Drain()) on_network_();
      } else if (p[0].revents) {
        return;  // the socket is gone: nothing more will come
      }
    }
  }
  // Reads what waits; true when something in it announces a way out.
  bool Drain() {
    // Aligned because AnnouncesNetwork reads the message headers in place.
    alignas(nlmsghdr) unsigned char buf[16384];
    bool found = false;
    for (;;) {
      sockaddr_nl from{};
      socklen_t from_len = sizeof from;
      ssize_t n = recvfrom(sock_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The kernel dropped announcements it could not queue: one of them may have been it.
        if (errno == ENOBUFS) {
          found = true;
          continue;
        }
        // The usual way out: with MSG_DONTWAIT an empty queue fails with EAGAIN.
        return found;
      }
      if (n == 0) return found;
      if (from.nl_pid != 0) continue;  // only the kernel speaks for the network
      if (AnnouncesNetwork(buf, static_cast<size_t>(n))) found = true;
    }
  }

  int sock_, wake_;
  std::function<void()> on_network_;
  std::thread thread_;
};

}  // namespace

bool AnnouncesNetwork(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t off = 0;
  while (off + sizeof(nlmsghdr) <= len) {
    const auto* nh = reinterpret_cast<const nlmsghdr*>(p + off);
    if (nh->nlmsg_len < sizeof(nlmsghdr) || off + nh->nlmsg_len > len) return false;
    if (nh->nlmsg_type == RTM_NEWROUTE && IsDefaultRoute(nh)) return true;
    if (nh->nlmsg_type == RTM_NEWADDR && IsUsableAddress(nh)) return true;
    off += NLMSG_ALIGN(nh->nlmsg_len);
  }
  return false;
}

std::optional<uint32_t> PeerUidFromDiag(const void* data, size_t len, int peer_port) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t off = 0;
  while (off + sizeof(nlmsghdr) <= len) {
    nlmsghdr nh;
    std::memcpy(&nh, p + off, sizeof nh);
    if (nh.nlmsg_len < sizeof(nlmsghdr) || off + nh.nlmsg_len > len) return std::nullopt;
    if (nh.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        nh.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      inet_diag_msg m;
      std::memcpy(&m, p + off + NLMSG_HDRLEN, sizeof m);
      // The reply describes the peer's socket, so the peer's port is its source port, in network
      // byte order.
      if (m.idiag_family == AF_INET && ntohs(m.id.idiag_sport) == peer_port) return m.idiag_uid;
    }
    if (nh.nlmsg_type == NLMSG_ERROR || nh.nlmsg_type == NLMSG_DONE) return std::nullopt;
    off += NLMSG_ALIGN(nh.nlmsg_len);
  }
  return std::nullopt;
}

std::optional<uint32_t> LoopbackPeerUid(int local_port, int peer_port) {
  // Checked before the casts to 16 bits below, which would turn 65616 into port 80.
  if (local_port < 1 || local_port > 65535 || peer_port < 1 || peer_port > 65535)
    return std::nullopt;
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // The kernel answers at once; a second is only a guard against waiting for ever.
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST;  // one exact socket, no dump
  msg.nh.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The peer's own socket: its local end is the peer's port, its remote end ours.
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(peer_port));
  msg.req.id.idiag_dport = htons(static_cast<uint16_t>(local_port));
  msg.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  // With no cookie given, the kernel matches on addresses and ports alone.
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // Stays empty after a failed send, a timeout or an error reply, so the caller learns only that
  // the owner is unknown.
  std::optional<uint32_t> uid;
  if (sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) unsigned char buf[8192];
    ssize_t n;
    do {
      n = recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) uid = PeerUidFromDiag(buf, static_cast<size_t>(n), peer_port);
  }
  close(fd);
  return uid;
}

std::unique_ptr<NetworkWatch::Subscription> NetlinkWatch::Watch(std::function<void()> on_network) {
  int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (sock < 0) return nullptr;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  // Binding to the groups starts the announcements; routes and addresses that exist already are
  // not reported. Until the subscription takes the descriptors over, each failure has to close
  // what was opened.
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(sock);
    return nullptr;
  }
  int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    close(sock);
    return nullptr;
  }
  return std::make_unique<NetlinkSubscription>(sock, wake, std::move(on_network));
}

}  // namespace qm::platform

// Which rtnetlink announcements mean that the network may be back: built by hand as the
// kernel writes them, one case per kind of message.
#include "platform/netlink.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace qm::test {
namespace {

// One attribute with a 32-bit value, which suits both kinds used here, RTA_TABLE and IFA_FLAGS.
struct Attr {
  unsigned short type;
  uint32_t value;
};

// Lays out one message: netlink header, the fixed structure of its kind, then the attributes, each
// part starting on a 4-byte boundary.
template <typename Fixed>
std::vector<unsigned char> Message(uint16_t type, const Fixed& fixed,
                                   const std::vector<Attr>& attrs = {}) {
  // For a route this is 16 + 12 = 28 bytes, for an address 16 + 8 = 24. The vector starts zeroed,
  // so padding is zero too.
  std::vector<unsigned char> out(NLMSG_LENGTH(sizeof(Fixed)));
  std::memcpy(out.data() + NLMSG_HDRLEN, &fixed, sizeof(Fixed));
  out.resize(NLMSG_ALIGN(out.size()));
  for (const Attr& a : attrs) {
    rtattr ra{};
    // The attribute's length counts its own 4-byte header, so it is 8 for a 4-byte value.
    ra.rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof(uint32_t)));
    ra.rta_type = a.type;
    const size_t at = out.size();
    out.resize(at + RTA_ALIGN(ra.rta_len));
    // Copied rather than written through a cast pointer, because the buffer holds plain bytes and
    // not an rtattr object.
    std::memcpy(out.data() + at, &ra, sizeof ra);
    std::memcpy(out.data() + at + RTA_LENGTH(0), &a.value, sizeof a.value);
  }
  nlmsghdr nh{};
  // The header comes last because the total is known only now: 28 for a bare route, 36 with one
  // attribute.
  nh.nlmsg_len = static_cast<uint32_t>(out.size());
  nh.nlmsg_type = type;
  std::memcpy(out.data(), &nh, sizeof nh);
  return out;
}

// A destination length of 0 matches every address, which is what makes a default route; the other
// defaults describe a plain IPv4 route in the main table.
rtmsg Route(unsigned char dst_len, unsigned char table = RT_TABLE_MAIN,
            unsigned char type = RTN_UNICAST, unsigned char family = AF_INET) {
  rtmsg r{};
  r.rtm_family = family;
  r.rtm_dst_len = dst_len;
  // This field has only 8 bits, so a table number such as 1000 has to travel in the RTA_TABLE
  // attribute.
  r.rtm_table = table;
  r.rtm_type = type;
  r.rtm_protocol = RTPROT_BOOT;
  r.rtm_scope = RT_SCOPE_UNIVERSE;
  return r;
}

ifaddrmsg Address(unsigned char scope, unsigned char flags = 0, unsigned char family = AF_INET) {
  ifaddrmsg a{};
  a.ifa_family = family;
  a.ifa_prefixlen = 24;
  // Also only 8 bits wide; the IFA_FLAGS attribute carries the full 32-bit flags, and one case
  // sets the tentative flag only there.
  a.ifa_flags = flags;
  a.ifa_scope = scope;
  a.ifa_index = 2;
  return a;
}

TEST(NetworkAnnouncements, OnlyADefaultRouteOrAUsableAddressCounts) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool counts;
  };
  // Neighbouring cases differ in one property, so a failure points to the rule that broke:
  // Route(0) counts and Route(24) does not, and an address counts with link scope but not with
  // host scope.
  const Case cases[] = {
      {"a new IPv4 default route", Message(RTM_NEWROUTE, Route(0)), true},
      {"a new IPv6 default route",
       Message(RTM_NEWROUTE, Route(0, RT_TABLE_MAIN, RTN_UNICAST, AF_INET6)), true},
      {"a default route whose table is named by attribute",
       Message(RTM_NEWROUTE, Route(0, RT_TABLE_UNSPEC), {{RTA_TABLE, RT_TABLE_MAIN}}), true},
      {"a default route in another table", Message(RTM_NEWROUTE, Route(0, RT_TABLE_LOCAL)), false},
      {"a default route in a table above 255",
       Message(RTM_NEWROUTE, Route(0, RT_TABLE_UNSPEC), {{RTA_TABLE, 1000}}), false},
      {"a route to a subnet", Message(RTM_NEWROUTE, Route(24)), false},
      {"an unreachable default", Message(RTM_NEWROUTE, Route(0, RT_TABLE_MAIN, RTN_UNREACHABLE)),
       false},
      {"a default route going away", Message(RTM_DELROUTE, Route(0)), false},
      {"a new global address", Message(RTM_NEWADDR, Address(RT_SCOPE_UNIVERSE)), true},
      {"a new link-local address", Message(RTM_NEWADDR, Address(RT_SCOPE_LINK)), true},
      {"a loopback address", Message(RTM_NEWADDR, Address(RT_SCOPE_HOST)), false},
      {"an IPv6 address still being checked",
       Message(RTM_NEWADDR, Address(RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE, AF_INET6)), false},
      {"an address whose flags attribute says tentative",
       Message(RTM_NEWADDR, Address(RT_SCOPE_UNIVERSE), {{IFA_FLAGS, IFA_F_TENTATIVE}}), false},
      {"an address going away", Message(RTM_DELADDR, Address(RT_SCOPE_UNIVERSE)), false},
      {"a link coming up", Message(RTM_NEWLINK, ifinfomsg{}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::AnnouncesNetwork(c.bytes.data(), c.bytes.size()), c.counts);
  }
}

// Neither of the first two messages counts, so the answer can change only if the reader walks past
// both and reaches the default route.
TEST(NetworkAnnouncements, ABatchCountsWhenAnyOfItsMessagesDoes) {
  std::vector<unsigned char> batch = Message(RTM_NEWROUTE, Route(24));
  auto addr = Message(RTM_NEWADDR, Address(RT_SCOPE_HOST));
  auto route = Message(RTM_NEWROUTE, Route(0));
  // Plain joining works because each message is already padded to 4 bytes: the address starts at
  // byte 28 and the default route at byte 52.
  batch.insert(batch.end(), addr.begin(), addr.end());
  EXPECT_FALSE(platform::AnnouncesNetwork(batch.data(), batch.size()));
  batch.insert(batch.end(), route.begin(), route.end());
  EXPECT_TRUE(platform::AnnouncesNetwork(batch.data(), batch.size()));
}

TEST(NetworkAnnouncements, ACutOrMalformedMessageCountsForNothing) {
  // Whole, this message would count, so each false result below comes from the damage alone.
  auto route = Message(RTM_NEWROUTE, Route(0));
  // Cut inside the route's header, and a length field that claims more than there is.
  EXPECT_FALSE(platform::AnnouncesNetwork(route.data(), NLMSG_HDRLEN + 4));
  auto lying = route;
  nlmsghdr nh;
  std::memcpy(&nh, lying.data(), sizeof nh);
  // The header now claims 28 + 64 = 92 bytes while the buffer still holds 28.
  nh.nlmsg_len += 64;
  std::memcpy(lying.data(), &nh, sizeof nh);
  EXPECT_FALSE(platform::AnnouncesNetwork(lying.data(), lying.size()));
  // A header too short for the route it names.
  nh.nlmsg_len = NLMSG_HDRLEN + 2;
  // The claimed 18 bytes are padded to 20, so the buffer is long enough for the claim, yet only 2
  // of the 12 bytes of an rtmsg are covered. The type is still RTM_NEWROUTE from the copied
  // header.
  std::vector<unsigned char> shortmsg(NLMSG_ALIGN(nh.nlmsg_len));
  std::memcpy(shortmsg.data(), &nh, sizeof nh);
  EXPECT_FALSE(platform::AnnouncesNetwork(shortmsg.data(), shortmsg.size()));
  EXPECT_FALSE(platform::AnnouncesNetwork(route.data(), 0));
}

}  // namespace
}  // namespace qm::test

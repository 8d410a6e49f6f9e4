// Whether a local TCP port can be listened on, and who listens on it when it cannot: a
// forward plink cannot set up is not fatal to plink, so the program looks before the launch.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace qm::platform {

struct PortHolder {
  bool same_user = false;  // a process of ours: its name and pid are known
  std::string program;
  pid_t pid = 0;
};

// Tries to bind `address` (an IPv4 or bracketed IPv6 literal, "localhost" or empty for the
// loopback plink listens on by default; "*" or "0.0.0.0" for all) and `port` the way plink
// does. No value: the port is free, or cannot be judged (a name to resolve). A value: held,
// with the holder where /proc tells.
std::optional<PortHolder> LocalPortHeld(const std::string& address, int port);

// The listening socket's owner on `port`, read from /proc/net/tcp{,6} and /proc/*/fd.
std::optional<PortHolder> ListenerOf(int port);

}  // namespace qm::platform

/*
 * Judges whether a local port is taken by binding a throwaway socket to it, and only after a
 * refusal searches /proc for the listener. LocalPortHeld turns the address text into a socket
 * address and lets Binds try it; ListenerOf then matches socket inodes from the kernel's TCP
 * tables against the descriptors of running processes. Nothing is kept between calls, so an answer
 * holds only for the moment it was taken.
 */
#include "platform/ports.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace qm::platform {

namespace {

// Only EADDRINUSE counts as held. A missing address family, a privileged port or an address this
// machine lacks all give true, since none of them shows another listener.
bool Binds(int family, const void* addr, socklen_t len) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  // As plink's listeners: a port whose last connections linger in TIME_WAIT is still free.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Without this, binding the IPv6 wildcard would also claim the IPv4 side and collide with a
  // listener there.
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  const bool ok = bind(fd, static_cast<const sockaddr*>(addr), len) == 0 || errno != EADDRINUSE;
  close(fd);
  return ok;
}

// Inodes of the sockets that listen on `port`, with their owners' uids.
std::set<std::pair<unsigned long, unsigned>> ListeningInodes(int port) {
  std::set<std::pair<unsigned long, unsigned>> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr;
      unsigned uid = 0;
      unsigned long timeout = 0, inode = 0;
      if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
            inode))
        continue;
      if (state != "0A") continue;  // LISTEN
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The port follows the last colon in hexadecimal: "0100007F:1F90" gives 1F90, which is 8080.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      out.insert({inode, uid});
    }
  }
  return out;
}

}  // namespace

std::optional<PortHolder> ListenerOf(int port) {
  const auto inodes = ListeningInodes(port);
  if (inodes.empty()) return std::nullopt;
  PortHolder holder;
  bool ours = false;
  for (const auto& [inode, uid] : inodes)
    if (uid == getuid()) ours = true;
  // One listener of this user is enough to go on; a holder returned here keeps same_user false and
  // pid 0.
  if (!ours) return holder;  // another user's: neither its name nor its pid are ours to read
  holder.same_user = true;
  std::set<std::string> wanted;
  for (const auto& [inode, uid] : inodes) wanted.insert("socket:[" + std::to_string(inode) + "]");
  DIR* proc = opendir("/proc");
  if (!proc) return holder;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are numbers throughout are processes: "self" parses to 0 and is skipped.
    if (pid <= 0 || *end != '\0') continue;
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    bool found = false;
    while (dirent* f = readdir(fds)) {
      char target[64];
      const std::string link = fd_dir + "/" + f->d_name;
      // readlink adds no terminator, so one byte is left free for it.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (wanted.count(target)) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (!found) continue;
    holder.pid = static_cast<pid_t>(pid);
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::getline(comm, holder.program);
    break;
  }
  closedir(proc);
  // Reached with pid still 0 when no readable descriptor table held the socket, for instance
  // because its process has just ended.
  if (holder.program.empty()) holder.program = "a program";
  return holder;
}

std::optional<PortHolder> LocalPortHeld(const std::string& address, int port) {
  // The cast to 16 bits below would otherwise wrap: 65537 would test port 1.
  if (port <= 0 || port > 65535) return std::nullopt;
  std::string host = address;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  // inet_pton takes no brackets: "[::1]" becomes "::1".
  if (bracketed) host = host.substr(1, host.size() - 2);
  bool held = false;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(static_cast<uint16_t>(port));
  if (host.empty() || host == "localhost") {
    // plink listens on the loopback unless told otherwise.
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held = !Binds(AF_INET, &v4, sizeof v4);
  } else if (host == "*" || host == "0.0.0.0") {
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    held = !Binds(AF_INET, &v4, sizeof v4);
  } else if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    // The condition above has already written the parsed address into v4.
    held = !Binds(AF_INET, &v4, sizeof v4);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    held = !Binds(AF_INET6, &v6, sizeof v6);
  } else {
    return std::nullopt;  // a name: plink resolves it, we do not guess
  }
  if (!held) return std::nullopt;
  if (auto who = ListenerOf(port)) return who;
  return PortHolder{};  // held, but by nothing /proc shows (another namespace)
}

}  // namespace qm::platform

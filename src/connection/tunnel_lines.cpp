#include "connection/tunnel_lines.h"

#include <cctype>
#include <optional>

#include "platform/text.h"

namespace qm::connection {

namespace {

// The table's entries of this check.
constexpr int kLocalLine = 130, kRemoteLine = 131;
constexpr int kBadForm = 132, kBadPort = 133, kPortTwice = 134, kSocksPort = 135, kPingPort = 136,
              kResponderPort = 137;

// Where a forward listens: its port and the addresses it takes. plink listens on the loopback
// addresses when a line names none.
struct Listen {
  std::string address;  // "loopback", "any" or the address as written, in small letters
  int port = 0;
};

bool Overlap(const Listen& a, const Listen& b) {
  return a.port == b.port && (a.address == b.address || a.address == "any" || b.address == "any");
}

std::string AddressClass(const std::string& written) {
  const std::string a = platform::AsciiLower(written);
  if (a.empty() || a == "localhost" || a == "127.0.0.1" || a == "[::1]") return "loopback";
  if (a == "0.0.0.0" || a == "[::]") return "any";
  return a;
}

bool IsNameChar(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '.' || ch == '-' || ch == '_';
}

// A host name or IPv4 address, or an IPv6 address in brackets (a zone after "%" allowed).
bool IsHost(const std::string& s) {
  if (s.empty()) return false;
  if (s.front() == '[') {
    if (s.size() < 4 || s.back() != ']') return false;
    const std::string inner = s.substr(1, s.size() - 2);
    const size_t zone = inner.find('%');
    const std::string address = inner.substr(0, zone);
    if (address.find(':') == std::string::npos) return false;
    for (unsigned char ch : address)
      if (!std::isxdigit(ch) && ch != ':' && ch != '.') return false;
    if (zone == std::string::npos) return true;
    const std::string name = inner.substr(zone + 1);
    for (unsigned char ch : name)
      if (!IsNameChar(ch)) return false;
    return !name.empty();
  }
  if (s.front() == '-') return false;
  for (unsigned char ch : s)
    if (!IsNameChar(ch)) return false;
  return true;
}

std::optional<int> Port(const std::string& s) {
  auto v = platform::ParseDecimal(s);
  if (!v || *v < 1 || *v > 65535) return std::nullopt;
  return static_cast<int>(*v);
}

// The line's listen side, or why it has none.
std::optional<Listen> Parse(const std::string& spec, const settings::MessageTable& m,
                            std::string* why) {
  const std::vector<std::string> f = ForwardFields(spec);
  const bool has_address = f.size() == 4;
  if ((f.size() != 3 && !has_address) || (has_address && !IsHost(f[0])) ||
      !IsHost(f[f.size() - 2])) {
    *why = m[kBadForm];
    return std::nullopt;
  }
  for (size_t i : {f.size() - 3, f.size() - 1}) {
    if (!Port(f[i])) {
      // Something other than digits where a port goes is no port either.
      *why = m.Format(kBadPort, {f[i]});
      return std::nullopt;
    }
  }
  return Listen{AddressClass(has_address ? f[0] : ""), *Port(f[f.size() - 3])};
}

struct Taken {
  Listen listen;
  int line = 0;
};

void CheckList(const std::vector<std::string>& lines, TunnelList list,
               const std::vector<std::pair<Listen, int>>& fixed, const settings::MessageTable& m,
               std::vector<TunnelLineProblem>& out) {
  std::vector<Taken> taken;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // What the command line skips.
    if (line.empty() || line[0] == '#') continue;
    const std::string spec = platform::TrimControl(line);
    if (spec.empty()) continue;
    const int number = static_cast<int>(i) + 1;
    std::string why;
    auto listen = Parse(spec, m, &why);
    if (listen) {
      const std::string port = std::to_string(listen->port);
      for (const auto& [other, entry] : fixed)
        if (why.empty() && Overlap(*listen, other)) why = m.Format(entry, {port});
      for (const Taken& t : taken)
        if (why.empty() && Overlap(*listen, t.listen))
          why = m.Format(kPortTwice, {port, std::to_string(t.line)});
      if (why.empty()) taken.push_back({*listen, number});
    }
    if (!why.empty()) out.push_back({list, number, line, why});
  }
}

}  // namespace

TunnelCheckInputs TunnelInputsFromControls(platform::Controls& c) {
  TunnelCheckInputs in;
  in.local = c["LocalTunnels"].Lines();
  in.remote = c["RemoteTunnels"].Lines();
  in.socks = c["EnableSocks"].Checked();
  in.socks_port = c["SocksPort"].Text();
  in.echo_ping = c["EnableEchoPing"].Checked();
  in.loop_ping = c["EnableLoopPing"].Checked();
  in.ping_port = c["PingPort"].Text();
  return in;
}

std::vector<TunnelLineProblem> CheckTunnelLines(const TunnelCheckInputs& in,
                                                const settings::MessageTable& m) {
  // The forwards of each side that are not tunnel lines: the SOCKS port and the probes' on
  // this computer, the loop's way back on the server. Each listens on loopback.
  std::vector<std::pair<Listen, int>> here, server;
  if (auto socks = Port(in.socks_port); in.socks && socks)
    here.push_back({{"loopback", *socks}, kSocksPort});
  if (auto ping = Port(in.ping_port); ping && (in.echo_ping || in.loop_ping)) {
    here.push_back({{"loopback", *ping}, kPingPort});
    if (in.loop_ping) {
      here.push_back({{"loopback", *ping + 1}, kResponderPort});
      server.push_back({{"loopback", *ping}, kPingPort});
    }
  }
  std::vector<TunnelLineProblem> out;
  CheckList(in.local, TunnelList::Local, here, m, out);
  CheckList(in.remote, TunnelList::Remote, server, m, out);
  return out;
}

std::string TunnelProblemText(const TunnelLineProblem& p, const settings::MessageTable& m) {
  return m.Format(p.list == TunnelList::Local ? kLocalLine : kRemoteLine,
                  {std::to_string(p.number), p.text, p.reason});
}

bool RefusesItsArguments(const std::string& client_line) {
  // plink 0.78's words for a command line it does not take; it ends before connecting.
  static const char* const kRefusals[] = {
      "plink: unknown option \"",
      "expects at least two colons in its argument",
      "-nc expects argument of form 'host:port'",
      "is not a valid format for a manual host key specification",
      "\" requires an argument",
      "\" not available in this tool",
      "Unrecognised suboption \"-sercfg",
      "Usage: plink [options] [user@]host [command]",
  };
  for (const char* refusal : kRefusals)
    if (platform::Contains(client_line, refusal)) return true;
  return false;
}

// The parts of a line between its colons; a colon inside brackets belongs to its address.
std::vector<std::string> ForwardFields(const std::string& spec) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (char ch : spec) {
    if (ch == '[') ++depth;
    if (ch == ']') --depth;
    if (ch == ':' && depth == 0)
      out.emplace_back();
    else
      out.back() += ch;
  }
  return out;
}

}  // namespace qm::connection

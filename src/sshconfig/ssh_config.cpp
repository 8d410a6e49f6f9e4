/*
 * Turns what OpenSSH's own tools say about a host into values a profile can hold. Resolve runs ssh
 * -G, ParseResolved cuts the output into keyword and value pairs, and MapResolved sorts them into
 * carried settings, tunnel lines and left-out lines with their reasons. Known-hosts paths like
 * those MapResolved gathers go to FindHostKeys, which has ssh-keygen find the host's lines and
 * compute fingerprints. Private keys are handled by puttygen, first tested by ProbeKey, then
 * rewritten by ConvertKey. No state is kept between calls; pass phrases and key lines reach the
 * programs through extra descriptors, not arguments.
 */
#include "sshconfig/ssh_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/run.h"
#include "platform/secrets.h"

namespace qm::sshconfig {

namespace {

// Text of blanks alone gives "". The '\r' is in the set for CRLF text, where it is left over once
// a line is cut at '\n'.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "[x]" -> "x"; IPv6 addresses keep their brackets, which a tunnel line needs around them.
std::string Unbracket(const std::string& s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    std::string inner = s.substr(1, s.size() - 2);
    if (inner.find(':') == std::string::npos) return inner;
  }
  return s;
}

// "[addr]:port", "addr:port" or "port" -> (addr, port); the address may be empty.
std::pair<std::string, std::string> SplitEndpoint(const std::string& s) {
  // The last colon separates the port, unless it lies inside brackets: "[::1]:80" gives ("[::1]",
  // "80"), but "[::1]" alone comes back whole as the port and then fails IsPort. An empty string
  // has no colon, so front() is not reached.
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || (s.front() == '[' && s.find(']') > colon)) return {"", s};
  return {Unbracket(s.substr(0, colon)), s.substr(colon + 1)};
}

bool IsPort(const std::string& s) {
  // Five digits at most, so stol cannot overflow. "65536" passes here and fails the range test
  // below.
  if (s.empty() || s.size() > 5) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  const long n = std::stol(s);
  return n >= 1 && n <= 65535;
}

// Fills in "~" and the % tokens of an ssh path. With home "/home/a" and remote user "bob",
// "~/.ssh/id_%r" becomes "/home/a/.ssh/id_bob". An empty result means the path cannot be worked
// out, and callers drop it.
std::string Expand(const std::string& path, const Local& local, const std::string& host,
                   const std::string& remote_user) {
  std::string p = path;
  // Only the caller's own home is expanded; "~bob/key" stays as it is.
  if (p == "~" || p.rfind("~/", 0) == 0) p = local.home + p.substr(1);
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    // A '%' at the very end has no token after it and is copied literally.
    if (p[i] != '%' || i + 1 == p.size()) {
      out += p[i];
      continue;
    }
    switch (p[++i]) {
      case '%':
        out += '%';
        break;
      case 'd':
        out += local.home;
        break;
      case 'u':
        out += local.user;
        break;
      case 'h':
        out += host;
        break;
      case 'r':
        out += remote_user;
        break;
      default:
        return "";  // a token we cannot know: no such file
    }
  }
  return out;
}

// Options that change how ssh connects but that a profile cannot hold, with the value ssh
// uses when nothing is configured: any other value is reported as left out, with the reason
// of table entry `why`.
struct Unfollowed {
  const char* keyword;
  const char* fallback;  // nullptr: not shown by ssh -G unless configured
  int why;
};
// Keywords are in lower case because ParseResolved lowers them. Rows are reported in this order,
// after the lines for forwards. Two keywords have a further value that counts as unset, "none" for
// proxycommand and "SSH_AUTH_SOCK" for identityagent; MapResolved tests those itself.
const Unfollowed kUnfollowed[] = {
    {"proxycommand", nullptr, 400},
    {"forwardagent", "no", 401},
    {"forwardx11", "no", 402},
    {"remotecommand", nullptr, 403},
    {"localcommand", nullptr, 404},
    {"controlmaster", "false", 405},
    {"controlpath", nullptr, 405},
    {"certificatefile", nullptr, 406},
    {"serveraliveinterval", "0", 407},
    {"exitonforwardfailure", "no", 408},
    {"gatewayports", "no", 409},
    {"addressfamily", "any", 410},
    {"identityagent", nullptr, 411},
    {"tunnel", "false", 412},
    {"stricthostkeychecking", "ask", 413},
    {"requesttty", "auto", 414},
    {"connecttimeout", "none", 415},
    {"pkcs11provider", nullptr, 416},
    {"securitykeyprovider", "internal", 417},
};

// A left-out line: what ssh_config says, then why.
std::string LeftOut(const std::string& what, const std::string& why) {
  return what + ": " + why;
}

}  // namespace

// Keys are lowered, values keep their case. Repeated keywords stay separate entries in their
// original order: a host may have several forwards, and MapResolved's `first` relies on the order.
Options ParseResolved(const std::string& text) {
  Options out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without '\n' runs to the end of the text; start then passes size() and the loop
    // ends.
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    size_t sp = line.find_first_of(" \t");
    std::string key = line.substr(0, sp);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    out.emplace_back(key, sp == std::string::npos ? "" : Trim(line.substr(sp + 1)));
  }
  return out;
}

// Reads the text of a configuration file rather than ssh -G output, though with the same line
// splitter. "Host web db-* web" gives just "web": patterns are skipped and a repeated name keeps
// its first place.
std::vector<std::string> ConcreteHostNames(const std::string& text) {
  std::vector<std::string> names;
  for (const auto& [key, value] : ParseResolved(text)) {
    std::string k = key, v = value;
    // "Host=name" and "Host = name" are ssh_config's other spellings.
    if (size_t eq = k.find('='); eq != std::string::npos) {
      // The splitter cuts at the first blank, so "Host=web db" arrives as key "host=web" and value
      // "db"; joining the two parts again gives "web db".
      v = Trim(k.substr(eq + 1) + " " + v);
      k = k.substr(0, eq);
    } else if (!v.empty() && v[0] == '=') {
      v = Trim(v.substr(1));
    }
    if (k != "host") continue;
    size_t start = 0;
    while (start < v.size()) {
      size_t end = v.find_first_of(" \t", start);
      if (end == std::string::npos) end = v.size();
      std::string name = v.substr(start, end - start);
      start = end + 1;
      // Patterns, negated and quoted names do not name one host, and a leading '-' would look like
      // an option. Empty names come from several blanks in a row.
      if (name.empty() || name.find_first_of("*?!\"") != std::string::npos || name[0] == '-')
        continue;
      bool seen = false;
      for (const auto& n : names) seen = seen || n == name;
      if (!seen) names.push_back(name);
    }
  }
  return names;
}

std::optional<std::string> ForwardLine(const std::string& value, std::string* why,
                                       const settings::MessageTable& m) {
  const size_t sp = value.find_first_of(" \t");
  // One endpoint without a target, as in a remote forward that acts as a SOCKS proxy, has no
  // tunnel line.
  if (sp == std::string::npos) {
    *why = m[418];
    return std::nullopt;
  }
  const std::string listen = value.substr(0, sp), target = Trim(value.substr(sp + 1));
  // A '/' marks a Unix socket path, which has no port to write.
  if (listen.find('/') != std::string::npos || target.find('/') != std::string::npos) {
    *why = m[419];
    return std::nullopt;
  }
  auto [bind, lport] = SplitEndpoint(listen);
  auto [thost, tport] = SplitEndpoint(target);
  // Also guards the front() call below: an empty `listen` has no valid port and returns here.
  if (!IsPort(lport) || !IsPort(tport) || thost.empty()) {
    *why = m[420];
    return std::nullopt;
  }
  // "*" and an empty address mean every interface to ssh; plink needs one written out.
  if (bind == "*" || (listen.front() == '[' && bind.empty())) bind = "0.0.0.0";
  return (bind.empty() ? "" : bind + ":") + lport + ":" + thost + ":" + tport;
}

// The form known_hosts uses for a host: "web" on port 22, "[web]:2222" on another. An empty port
// counts as 22.
std::string KnownHostName(const std::string& host, const std::string& port) {
  if (port.empty() || port == "22") return host;
  return "[" + host + "]:" + port;
}

// Host, port and user are looked up first, wherever they stand in `options`, because expanding %h
// and %r in the loop below needs them. The loop then takes the keywords that may repeat, and the
// table of unfollowed options comes last.
Mapped MapResolved(const Options& options, const Local& local, const settings::MessageTable& msg) {
  Mapped m;
  m.port = "22";
  // The first entry wins, as in ssh_config itself, where the first value obtained for an option is
  // used.
  auto first = [&](const char* key) -> std::optional<std::string> {
    for (const auto& [k, v] : options)
      if (k == key) return v;
    return std::nullopt;
  };
  if (auto v = first("hostname")) {
    m.host = *v;
    m.carried.push_back("HostName " + *v + " -> Host=" + *v);
  }
  if (auto v = first("port")) {
    m.port = *v;
    m.carried.push_back("Port " + *v + " -> Port=" + *v);
  }
  if (auto v = first("user")) {
    m.user = *v;
    m.carried.push_back("User " + *v + " -> Username=" + *v);
  }
  if (auto v = first("compression"); v && (*v == "yes" || *v == "true")) {
    m.compression = true;
    m.carried.push_back("Compression yes -> Compression=1");
  }
  if (auto v = first("hostkeyalias")) m.host_key_alias = *v;
  // A profile has one SOCKS port, so the first usable DynamicForward gets it. One with an unusable
  // port does not set this flag, and a later one can still be taken.
  bool dynamic_taken = false;
  for (const auto& [key, value] : options) {
    if (key == "localforward" || key == "remoteforward") {
      const char* name = key == "localforward" ? "LocalForward" : "RemoteForward";
      std::string why;
      const std::string what = std::string(name) + " " + value;
      if (auto line = ForwardLine(value, &why, msg)) {
        (key == "localforward" ? m.local_tunnels : m.remote_tunnels).push_back(*line);
        m.carried.push_back(msg.Format(key == "localforward" ? 430 : 431, {what, *line}));
      } else {
        m.left_out.push_back(LeftOut(what, why));
      }
    } else if (key == "dynamicforward") {
      auto [bind, port] = SplitEndpoint(value);
      if (dynamic_taken) {
        m.left_out.push_back(LeftOut("DynamicForward " + value, msg[423]));
      } else if (!IsPort(port)) {
        m.left_out.push_back(LeftOut("DynamicForward " + value, msg[424]));
      } else {
        dynamic_taken = true;
        m.socks = true;
        m.socks_port = port;
        m.carried.push_back("DynamicForward " + value + " -> UseSOCKS=1, SOCKSPort=" + port);
        // The port is carried even so; the address is not, and one other than the loopback names
        // listed here is reported.
        if (!bind.empty() && bind != "localhost" && bind != "127.0.0.1")
          m.left_out.push_back(msg.Format(421, {bind}));
      }
    } else if (key == "identityfile") {
      std::string path = Expand(value, local, m.host, m.user);
      if (!path.empty()) m.identity_files.push_back(path);
    } else if (key == "userknownhostsfile" || key == "globalknownhostsfile") {
      // ssh -G writes a list of files with blanks between them and a path with a blank as it
      // is: a value that names one existing file as a whole is that file.
      if (value.find(' ') != std::string::npos) {
        const std::string whole = Expand(value, local, m.host, m.user);
        struct stat st {};
        // "/home/a b/known_hosts" is added whole if it is a regular file. Otherwise the value is
        // split at its blanks below.
        if (stat(whole.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          m.known_hosts_files.push_back(whole);
          continue;
        }
      }
      size_t start = 0;
      while (start < value.size()) {
        size_t end = value.find(' ', start);
        if (end == std::string::npos) end = value.size();
        std::string file = Expand(value.substr(start, end - start), local, m.host, m.user);
        // "none" is ssh's word for no file. Empty pieces from double blanks and paths Expand gave
        // up on are dropped with it.
        if (!file.empty() && file != "none") m.known_hosts_files.push_back(file);
        start = end + 1;
      }
    } else if (key == "proxyjump" && value != "none") {
      std::string jump = value;
      if (jump.rfind("ssh://", 0) == 0) jump = jump.substr(6);
      if (jump.find(',') != std::string::npos)
        m.left_out.push_back(msg.Format(422, {value}));
      else
        m.proxy_jump = jump;
    }
  }
  for (const Unfollowed& u : kUnfollowed) {
    auto v = first(u.keyword);
    // Without a fallback, the mere presence of the keyword is enough to report it.
    if (!v || (u.fallback && *v == u.fallback)) continue;
    if (std::string(u.keyword) == "identityagent" && *v == "SSH_AUTH_SOCK") continue;
    if (std::string(u.keyword) == "proxycommand" && *v == "none") continue;
    m.left_out.push_back(LeftOut(std::string(u.keyword) + " " + *v, msg[u.why]));
  }
  return m;
}

// Lets ssh evaluate its own configuration, since -G prints the result without connecting. A given
// user or port goes on the command line, where it overrides the file: "ssh -l bob -p 2222 -G --
// web". On failure *error is set and nothing is returned.
std::optional<Options> Resolve(const Tools& tools, const std::string& host, std::string* error,
                               const std::string& user, const std::string& port) {
  std::vector<std::string> argv{tools.ssh};
  if (!tools.config.empty()) argv.insert(argv.end(), {"-F", tools.config});
  if (!user.empty()) argv.insert(argv.end(), {"-l", user});
  if (!port.empty()) argv.insert(argv.end(), {"-p", port});
  // "--" ends ssh's options: a host can never be read as one.
  argv.insert(argv.end(), {"-G", "--", host});
  auto run = platform::RunProgram(argv);
  if (!run.started || run.exit_code != 0) {
    // The message table is read on this path only. A program that ran and failed is quoted, one
    // that did not start gets its own message.
    const auto& m = *tools.messages;
    *error = run.started ? m.Format(427, {host, Trim(run.err)}) : m.Format(428, {host});
    return std::nullopt;
  }
  return ParseResolved(run.out);
}

namespace {
// The SHA256 fingerprints of known_hosts lines, in their order, each once.
std::vector<std::string> Fingerprints(const Tools& tools, const std::string& lines) {
  std::vector<std::string> out;
  if (lines.empty()) return out;
  // The lines are handed over on descriptor 3, so no temporary file is needed.
  auto run =
      platform::RunProgram({tools.ssh_keygen, "-l", "-E", "sha256", "-f", "/dev/fd/3"}, {lines});
  if (!run.started || run.exit_code != 0) return out;
  size_t start = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    std::string line = run.out.substr(start, end - start);
    start = end + 1;
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    // The fingerprint is the second field: "256 SHA256:abc web (ED25519)" gives "SHA256:abc".
    size_t b = line.find(' ', a + 1);
    std::string fp = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (fp.rfind("SHA256:", 0) != 0) continue;
    bool seen = false;
    for (const auto& f : out) seen = seen || f == fp;
    if (!seen) out.push_back(fp);
  }
  return out;
}
}  // namespace

// Gathers the matching lines of all the files first and compares fingerprints at the end, so a
// revocation in a later file also strikes out a key listed in an earlier one. Revoked and
// authority lines leave a note for the user.
HostKeys FindHostKeys(const Tools& tools, const std::vector<std::string>& known_hosts_files,
                      const std::string& name) {
  HostKeys keys;
  std::string lines, revoked;
  for (const auto& file : known_hosts_files) {
    if (!platform::FileExists(file)) continue;
    // ssh-keygen matches hashed names too; it prints the file's lines that name the host.
    auto run = platform::RunProgram({tools.ssh_keygen, "-F", name, "-f", file});
    // ssh-keygen also exits with an error when the file does not name the host, so this moves on
    // to the next file.
    if (!run.started || run.exit_code != 0) continue;
    size_t start = 0;
    while (start < run.out.size()) {
      size_t end = run.out.find('\n', start);
      if (end == std::string::npos) end = run.out.size();
      std::string line = Trim(run.out.substr(start, end - start));
      start = end + 1;
      // Comment lines are ssh-keygen's own, such as the one saying where the host was found.
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("@revoked", 0) == 0) {
        keys.notes.push_back(tools.messages->Format(425, {name, file}));
        // "@revoked" is 8 characters long; without it the rest is an ordinary known_hosts line
        // that Fingerprints can read.
        revoked += Trim(line.substr(8)) + "\n";
        continue;
      }
      // Such a key signs host keys and is not the host's own, so its fingerprint would not match
      // what the server shows.
      if (line.rfind("@cert-authority", 0) == 0) {
        keys.notes.push_back(tools.messages->Format(426, {name, file}));
        continue;
      }
      lines += line + "\n";
    }
  }
  // A revoked key stays refused even where another line lists it.
  const auto bad = Fingerprints(tools, revoked);
  for (const auto& fp : Fingerprints(tools, lines)) {
    bool is_bad = false;
    for (const auto& b : bad) is_bad = is_bad || b == fp;
    if (!is_bad) keys.fingerprints.push_back(fp);
  }
  return keys;
}

// The exit code decides first, then the wording of the output; whatever matches neither is
// Unreadable. *error is filled in that last case alone. The converted key goes to /dev/null, as
// only the outcome counts.
KeyState ProbeKey(const Tools& tools, const std::string& path, std::string* error) {
  // An empty pass phrase opens only an unencrypted key: the conversion's own test.
  auto run = platform::RunProgram({tools.puttygen, path, "-O", "public-openssh", "-o", "/dev/null",
                                   "--old-passphrase", "/dev/fd/3"},
                                  {""});
  if (run.started && run.exit_code == 0) return KeyState::Plain;
  // Both streams are searched, so it does not matter on which one the complaint came.
  const std::string said = Trim(run.out + run.err);
  // puttygen's words for a key the empty pass phrase does not open (OpenSSH's format, the
  // older PEM one).
  for (const char* word : {"decryption check failed", "passphrase", "wrong"})
    if (said.find(word) != std::string::npos) return KeyState::Encrypted;
  *error = run.started ? said : (*tools.messages)[429];
  return KeyState::Unreadable;
}

bool ConvertKey(const Tools& tools, const std::string& path, const std::string& passphrase,
                const std::string& out, std::string* error) {
  // Written beside the target and renamed over it, 0600 from the start.
  const std::string tmp = out + ".new";
  // Clears what an interrupted run may have left, so that puttygen starts on a new file.
  unlink(tmp.c_str());
  std::string phrase_line = passphrase + "\n";
  auto run =
      platform::RunProgram({tools.puttygen, path, "-O", "private", "-o", tmp, "--old-passphrase",
                            "/dev/fd/3", "--new-passphrase", "/dev/fd/4"},
                           {phrase_line, phrase_line});
  platform::SecureWipe(phrase_line);
  if (!run.started || run.exit_code != 0) {
    unlink(tmp.c_str());
    *error = run.started ? Trim(run.out + run.err) : (*tools.messages)[429];
    return false;
  }
  // Mode before name: the key appears under `out` with 0600 already set. Both names share a
  // directory, so the rename replaces an older key in one step, and a failure leaves that key
  // untouched.
  if (chmod(tmp.c_str(), 0600) != 0 || rename(tmp.c_str(), out.c_str()) != 0) {
    unlink(tmp.c_str());
    *error = tools.messages->Format(177, {out});
    return false;
  }
  return true;
}

}  // namespace qm::sshconfig

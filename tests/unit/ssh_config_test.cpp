// Reading OpenSSH's resolved configuration (ssh -G output) into a profile's settings.
#include "sshconfig/ssh_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/run.h"
#include "support/fakes.h"

namespace qm::test {
namespace {

using sshconfig::ForwardLine;
using sshconfig::MapResolved;
using sshconfig::ParseResolved;

// Fixed values keep the expected paths independent of whoever runs the test. The first is the home
// folder that both ~ and %d turn into, so ~/.ssh/id_web becomes /home/ann/.ssh/id_web.
const sshconfig::Local kLocal{"/home/ann", "ann"};

TEST(SshConfigForward, SshsFormsBecomeTunnelLines) {
  struct Case {
    const char* value;  // as ssh -G prints it
    const char* line;   // nullptr: no tunnel line
  };
  // The host side is unbracketed unless it is an IPv6 address, and a listen side without an
  // address stays a bare port. Ports must lie in 1 to 65535, hence the refusals of 70000 and 0.
  const Case cases[] = {
      {"8080 [127.0.0.1]:80", "8080:127.0.0.1:80"},
      {"[10.0.0.1]:8081 [db]:5432", "10.0.0.1:8081:db:5432"},
      {"[localhost]:8082 [h]:82", "localhost:8082:h:82"},
      // Every interface, written out or left empty.
      {"[*]:8080 [h]:80", "0.0.0.0:8080:h:80"},
      {"[]:8081 [h]:81", "0.0.0.0:8081:h:81"},
      // IPv6 addresses keep their brackets.
      {"[::1]:8082 [::1]:22", "[::1]:8082:[::1]:22"},
      {"9000 [localhost]:3000", "9000:localhost:3000"},
      // What a tunnel line cannot say.
      {"/tmp/sock [host]:22", nullptr},
      {"8080 /run/app.sock", nullptr},
      {"9000", nullptr},  // a remote SOCKS forward
      {"70000 [h]:80", nullptr},
      {"8080 [h]:0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Receives the reason for a refusal. It is also printed if a line expected to convert does
    // not.
    std::string why;
    auto line = ForwardLine(c.value, &why, settings::MessageTable::BuiltIn());
    if (c.line) {
      // Must be an ASSERT, because the next line dereferences the optional.
      ASSERT_TRUE(line.has_value()) << why;
      EXPECT_EQ(*line, c.line);
    } else {
      EXPECT_FALSE(line.has_value());
      EXPECT_FALSE(why.empty());
    }
  }
}

// Excerpts of real `ssh -G` output (OpenSSH 9.2), defaults included.
TEST(SshConfigMap, ResolvedHostsBecomeProfiles) {
  // One ssh -G text and the whole profile expected from it, so a setting that leaks into the wrong
  // field shows up too.
  struct Case {
    const char* name;
    const char* resolved;
    const char* host;
    const char* port;
    const char* user;
    std::vector<std::string> local, remote;
    bool socks;
    // Empty when there is no dynamicforward line; with several, the first one's port is kept.
    const char* socks_port;
    bool compression;
    std::vector<std::string> identity_files;
    const char* proxy_jump;
    std::vector<std::string> left_out_keys;  // the keyword each left-out line starts with
  };
  // In the first case %d/.ssh/%r-%h becomes /home/ann/.ssh/bob-example.org: %r is the resolved
  // user, not the local one, and %h the resolved host name. Values such as "forwardagent no" or
  // "serveraliveinterval 0" ask for nothing and are not reported, while "yes" and "30" are. The
  // ~/.ssh/%C identity is dropped without a left-out line. The key DynamicForward's belongs to a
  // forward whose port is kept although its line is still reported.
  const Case cases[] = {
      {"everything a profile holds",
       "host web\nuser bob\nhostname example.org\nport 2200\ncompression yes\n"
       "forwardagent no\nforwardx11 no\nstricthostkeychecking ask\nserveraliveinterval 0\n"
       "dynamicforward 1080\nlocalforward 8080 [127.0.0.1]:80\n"
       "localforward [10.0.0.1]:8081 [db]:5432\nremoteforward 9000 [localhost]:3000\n"
       "identityfile ~/.ssh/id_web\nidentityfile %d/.ssh/%r-%h\n"
       "userknownhostsfile ~/.ssh/known_hosts ~/.ssh/known_hosts2\n"
       "proxyjump jump@bastion:2022\n",
       "example.org",
       "2200",
       "bob",
       {"8080:127.0.0.1:80", "10.0.0.1:8081:db:5432"},
       {"9000:localhost:3000"},
       true,
       "1080",
       true,
       {"/home/ann/.ssh/id_web", "/home/ann/.ssh/bob-example.org"},
       "jump@bastion:2022",
       {}},
      {"defaults only",
       "host db\nuser ann\nhostname db\nport 22\ncompression no\naddressfamily any\n"
       "identityfile ~/.ssh/id_rsa\nidentityfile ~/.ssh/id_ed25519\nproxyjump none\n",
       "db",
       "22",
       "ann",
       {},
       {},
       false,
       "",
       false,
       {"/home/ann/.ssh/id_rsa", "/home/ann/.ssh/id_ed25519"},
       "",
       {}},
      {"what plink cannot follow is listed, once each",
       "host x\nuser u\nhostname x.example\nport 22\nforwardagent yes\nforwardx11 yes\n"
       "proxycommand nc %h %p\nserveraliveinterval 30\nlocalforward /tmp/s [h]:22\n"
       "remoteforward 9000\ndynamicforward 1080\ndynamicforward 1081\n"
       "identityfile ~/.ssh/%C\nstricthostkeychecking yes\n",
       "x.example",
       "22",
       "u",
       {},
       {},
       true,
       "1080",
       false,
       {},
       "",
       {"LocalForward", "RemoteForward", "DynamicForward", "proxycommand", "forwardagent",
        "forwardx11", "serveraliveinterval", "stricthostkeychecking"}},
      {"two jump hosts go through none",
       "host y\nuser u\nhostname y\nport 22\nproxyjump a,b\n",
       "y",
       "22",
       "u",
       {},
       {},
       false,
       "",
       false,
       {},
       "",
       {"ProxyJump"}},
      {"a URI jump host and a bound SOCKS port",
       "host z\nuser u\nhostname z\nport 22\nproxyjump ssh://u@j:2200\n"
       "dynamicforward [0.0.0.0]:1080\n",
       "z",
       "22",
       "u",
       {},
       {},
       true,
       "1080",
       false,
       {},
       "u@j:2200",
       {"DynamicForward's"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = MapResolved(ParseResolved(c.resolved), kLocal, settings::MessageTable::BuiltIn());
    EXPECT_EQ(m.host, c.host);
    EXPECT_EQ(m.port, c.port);
    EXPECT_EQ(m.user, c.user);
    EXPECT_EQ(m.local_tunnels, c.local);
    EXPECT_EQ(m.remote_tunnels, c.remote);
    EXPECT_EQ(m.socks, c.socks);
    EXPECT_EQ(m.socks_port, c.socks_port);
    EXPECT_EQ(m.compression, c.compression);
    EXPECT_EQ(m.identity_files, c.identity_files);
    EXPECT_EQ(m.proxy_jump, c.proxy_jump);
    std::vector<std::string> keys;
    // Takes the text before the first blank, or the whole line if it has none. The rest of the
    // wording is free to change, but the order of the lines is compared and does not follow the
    // input: proxycommand is expected before forwardagent.
    for (const auto& line : m.left_out) keys.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(keys, c.left_out_keys) << ::testing::PrintToString(m.left_out);
  }
}

TEST(SshConfigMap, KnownHostsFilesAreExpandedAndNoneIsSkipped) {
  auto m = MapResolved(ParseResolved("hostname h\nuserknownhostsfile ~/.ssh/known_hosts "
                                     "/etc/kh\nglobalknownhostsfile none\n"),
                       kLocal, settings::MessageTable::BuiltIn());
  // The user's files come before the global ones, and "none" yields no entry instead of a file of
  // that name.
  EXPECT_EQ(m.known_hosts_files,
            (std::vector<std::string>{"/home/ann/.ssh/known_hosts", "/etc/kh"}));
}

// ssh -G prints a known-hosts path with a blank as it is, and a list with blanks between.
TEST(SshConfigMap, AKnownHostsPathWithABlankIsOneFile) {
  TempDir dir;
  // The file has to exist on disk: that is what tells one path with a blank from two paths.
  const std::string file = dir.Write("my hosts", "");
  auto m = MapResolved(ParseResolved("hostname h\nuserknownhostsfile " + file +
                                     "\nglobalknownhostsfile " + dir.path() + "missing one\n"),
                       kLocal, settings::MessageTable::BuiltIn());
  // "missing one" does not exist as a file, so it is split at the blank into two entries, the
  // second being the bare word "one".
  EXPECT_EQ(m.known_hosts_files, (std::vector<std::string>{file, dir.path() + "missing", "one"}));
}

TEST(SshConfigMap, KnownHostNameCarriesAPortOtherThan22) {
  // This is how known_hosts itself writes names: bare for the default port, [host]:port for
  // others.
  EXPECT_EQ(sshconfig::KnownHostName("h", "22"), "h");
  EXPECT_EQ(sshconfig::KnownHostName("127.0.0.1", "2222"), "[127.0.0.1]:2222");
}

// The real ssh-keygen and puttygen: keys made by OpenSSH become PuTTY keys, an encrypted one
// keeps its pass phrase, and the pass phrase never needs a file or a command line.
TEST(SshConfigKeys, OpenSshKeysAreConvertedAndKeepTheirPassPhrase) {
  TempDir dir;
  // Handed to env as an assignment, so only the child process sees the temporary folder as its
  // home.
  const std::string home = "HOME=" + dir.path();
  sshconfig::Tools tools;
  struct Case {
    const char* name;
    const char* type;
    const char* phrase;
    sshconfig::KeyState state;
  };
  // The blank in the second phrase checks that it arrives whole rather than split into two
  // arguments.
  const Case cases[] = {
      {"plain", "ed25519", "", sshconfig::KeyState::Plain},
      {"enc", "ed25519", "Sek ret-9", sshconfig::KeyState::Encrypted},
      {"pem", "rsa", "Pem-Phrase", sshconfig::KeyState::Encrypted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = dir.path() + c.name;
    std::vector<std::string> gen{"env",  home, "ssh-keygen", "-q", "-t",
                                 c.type, "-N", c.phrase,     "-f", key};
    // -m PEM writes the older private key format, so both formats are converted; ed25519 keys have
    // no such form, which is why this case uses RSA.
    if (std::string(c.type) == "rsa") gen.insert(gen.end(), {"-b", "2048", "-m", "PEM"});
    ASSERT_EQ(platform::RunProgram(gen).exit_code, 0);
    std::string error;
    EXPECT_EQ(sshconfig::ProbeKey(tools, key, &error), c.state) << error;
    const std::string out = key + ".ppk";
    ASSERT_TRUE(sshconfig::ConvertKey(tools, key, c.phrase, out, &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // Readable and writable by the owner only. The mask removes the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string ppk = dir.Read(std::string(c.name) + ".ppk");
    EXPECT_EQ(ppk.rfind("PuTTY-User-Key-File-3: ", 0), 0u);
    // An empty phrase starts with the terminating zero, so it selects "none": a key without a
    // phrase must not come out encrypted.
    EXPECT_NE(ppk.find(*c.phrase ? "Encryption: aes256-cbc" : "Encryption: none"),
              std::string::npos);
    // The converted key opens with the same pass phrase, and its public half is the same.
    auto pub = platform::RunProgram(
        {"puttygen", out, "-O", "public-openssh", "--old-passphrase", "/dev/fd/3"},
        {std::string(c.phrase) + "\n"});
    EXPECT_EQ(pub.exit_code, 0) << pub.err;
    const std::string orig = dir.Read(std::string(c.name) + ".pub");
    // The last word of a public key line is its comment, which may differ between the tools, so
    // only the type and key data are compared.
    EXPECT_EQ(pub.out.substr(0, pub.out.rfind(' ')), orig.substr(0, orig.rfind(' ')));
  }
  std::string error;
  dir.Write("junk", "not a key\n");
  EXPECT_EQ(sshconfig::ProbeKey(tools, dir.path() + "junk", &error),
            sshconfig::KeyState::Unreadable);
  EXPECT_FALSE(error.empty());
  // A wrong pass phrase converts nothing.
  EXPECT_FALSE(
      sshconfig::ConvertKey(tools, dir.path() + "enc", "wrong", dir.path() + "w.ppk", &error));
  // A failed conversion must leave no output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "w.ppk"));
}

TEST(SshConfigKeys, KnownHostKeysAreFoundUnderHashedNamesAndPortsAndRevokedOnesSkipped) {
  TempDir dir;
  const std::string home = "HOME=" + dir.path();
  // Key a will be listed for port 2222, b for the default port, and c for port 2222 both as
  // revoked and as an ordinary entry.
  for (const char* k : {"a", "b", "c"})
    ASSERT_EQ(platform::RunProgram({"env", home, "ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                                    "-f", dir.path() + k})
                  .exit_code,
              0);
  // Cuts the second field out of ssh-keygen's "256 SHA256:... comment (ED25519)". There the first
  // blank is at 3, so the text starts at 4 and runs up to the second blank.
  auto fp = [&](const char* k) {
    auto r = platform::RunProgram({"ssh-keygen", "-l", "-E", "sha256", "-f", dir.path() + k});
    return r.out.substr(r.out.find(' ') + 1,
                        r.out.find(' ', r.out.find(' ') + 1) - r.out.find(' ') - 1);
  };
  // Cutting at the last blank removes the comment together with the newline, so the result can be
  // placed inside a known_hosts line.
  auto pub = [&](const char* k) {
    std::string p = dir.Read(std::string(k) + ".pub");
    return p.substr(0, p.rfind(' '));
  };
  dir.Write("known_hosts", "[srv.example]:2222 " + pub("a") + "\nsrv.example " + pub("b") +
                               "\n@revoked [srv.example]:2222 " + pub("c") +
                               "\n[srv.example]:2222 " + pub("c") + "\n");
  // -H replaces the host names in the file itself with hashes, after which a plain text search can
  // no longer find them.
  ASSERT_EQ(platform::RunProgram({"ssh-keygen", "-H", "-f", dir.path() + "known_hosts"}).exit_code,
            0);
  // Hashed, all but the marker line (ssh-keygen leaves those as they are).
  const std::string hashed = dir.Read("known_hosts");
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
  // First and last occurrence coincide, so the name is in clear text at most once.
  ASSERT_EQ(hashed.find("srv.example"), hashed.rfind("srv.example")) << hashed;
  sshconfig::Tools tools;
  // The missing file comes first, to show that the search carries on to the next one.
  const std::vector<std::string> files{dir.path() + "missing", dir.path() + "known_hosts"};
  auto on_port = sshconfig::FindHostKeys(tools, files, "[srv.example]:2222");
  EXPECT_EQ(on_port.fingerprints, std::vector<std::string>{fp("a")});
  // Exactly one note: the revoked key is reported, and the missing file adds nothing. Key c is
  // also absent from the fingerprints above, despite its ordinary entry.
  ASSERT_EQ(on_port.notes.size(), 1u);
  EXPECT_NE(on_port.notes[0].find("revoked"), std::string::npos);
  // The bare name finds only b; keys listed for port 2222 do not count for it.
  EXPECT_EQ(sshconfig::FindHostKeys(tools, files, "srv.example").fingerprints,
            std::vector<std::string>{fp("b")});
  EXPECT_TRUE(sshconfig::FindHostKeys(tools, files, "other.example").fingerprints.empty());
}

TEST(SshConfigHosts, OnlyConcreteHostNamesAreOffered) {
  // Patterns with * or ? and negated names are skipped, as are the HostName and Match lines and
  // the quoted name. The keyword matches in any case and may be followed by "=", and web, listed
  // twice, is offered once at its first position.
  EXPECT_EQ(sshconfig::ConcreteHostNames("# c\nHost web db\n  HostName x\nhost *.corp !bad w?\n"
                                         "Host=jump\nHost = web other\nMatch host y\n"
                                         "  Host \"quoted name\"\n"),
            (std::vector<std::string>{"web", "db", "jump", "other"}));
  EXPECT_TRUE(sshconfig::ConcreteHostNames("").empty());
}

}  // namespace
}  // namespace qm::test

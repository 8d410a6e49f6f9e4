// Tunnel lines checked before plink sees them: the form, the ports, and listen ports taken
// twice; a bad line stops Connect before any launch and Save keeps what was typed; plink's own
// refusal of its arguments is told from its other words.
#include "connection/tunnel_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run.h"
#include "platform/text.h"
#include "support/harness.h"
#include "support/one_profile.h"

namespace qm::test {
namespace {

using connection::CheckTunnelLines;
using connection::TunnelCheckInputs;
using connection::TunnelList;

settings::MessageTable BuiltIn() {
  settings::MessageTable m;
  m.SetBuiltIn();
  return m;
}

// The reasons of the bad lines of one local list, by line number ("" for a good line).
std::vector<std::string> LocalReasons(const std::vector<std::string>& lines,
                                      TunnelCheckInputs in = {}) {
  in.local = lines;
  std::vector<std::string> out(lines.size());
  for (const auto& p : CheckTunnelLines(in, BuiltIn())) {
    EXPECT_EQ(p.list, TunnelList::Local);
    EXPECT_EQ(p.text, lines[static_cast<size_t>(p.number - 1)]);
    out[static_cast<size_t>(p.number - 1)] = p.reason;
  }
  return out;
}

const std::string kForm =
    "it is not of the form [listen-IP:]listen-port:host:port (an IPv6 address in brackets)";

TEST(TunnelLines, TheFormAndThePortsOfEachLine) {
  struct Case {
    const char* line;
    std::string reason;
  };
  const Case cases[] = {
      {"8080:intranet.example.org:80", ""},
      {"127.0.0.1:8079:h:80", ""},
      {"localhost:2022:127.0.0.1:22", ""},
      {"[::1]:8081:[2001:db8::5]:80", ""},
      {"8082:[fe80::1%eth0]:443", ""},
      {"  8083:h:80\t", ""},  // stripped as the command line strips it
      {"1:h:65535", ""},
      {"# 8080 is the old one", ""},
      {"", ""},
      {"   ", ""},
      {"hello world", kForm},
      {"8084:h", kForm},
      {"8085::80", kForm},
      {"a:b:c:d:e", kForm},
      {"::1:8086:h:80", kForm},  // an IPv6 address without brackets
      {"8087:h w:80", kForm},
      {"[h]:8088:h:80", kForm},  // brackets hold IPv6 addresses only
      {"8089:[::1:80", kForm},
      {"*:8090:h:80", kForm},
      {"8091:-h:80", kForm},
      {"0:h:80", "0 is not a port number from 1 to 65535"},
      {"65536:h:80", "65536 is not a port number from 1 to 65535"},
      {"8092:h:http", "http is not a port number from 1 to 65535"},
      {"8093:h:-1", "-1 is not a port number from 1 to 65535"},
      {" #8094:h:80", "#8094 is not a port number from 1 to 65535"},  // indented: no comment
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  const auto reasons = LocalReasons(lines);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(reasons[i], cases[i].reason) << "\"" << lines[i] << "\"";
}

TEST(TunnelLines, AListenPortTakenTwiceOnOneSide) {
  TunnelCheckInputs in;
  in.socks = true;
  in.socks_port = "7070";
  in.loop_ping = true;
  in.ping_port = "64000";
  const auto reasons = LocalReasons(
      {
          "8080:a:80",
          "8080:b:80",            // the same port, both on loopback
          "127.0.0.1:8080:c:80",  // loopback named
          "192.0.2.7:8080:d:80",  // another address: free
          "0.0.0.0:8081:e:80",
          "192.0.2.7:8081:f:80",  // every address holds 8081 already
          "7070:g:80",
          "64000:h:80",
          "64001:i:80",
          "64002:j:80",  // a server port of the probes, not one of this side
          "hello",       // a bad line takes no port
          "8082:k:80",
      },
      in);
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "",
                         "the listen port 8080 is used by line 1 already",
                         "the listen port 8080 is used by line 1 already",
                         "",
                         "",
                         "the listen port 8081 is used by line 5 already",
                         "the listen port 7070 is the SOCKS port",
                         "the listen port 64000 is the ping port, which the probes use",
                         "the listen port 64001 is the loopback responder's (the ping port + 1)",
                         "",
                         kForm,
                         "",
                     }));
  // Without the SOCKS forward and the probes those ports are free.
  EXPECT_EQ(LocalReasons({"7070:g:80", "64000:h:80", "64001:i:80"}),
            (std::vector<std::string>{"", "", ""}));
  // Echo pinging takes the ping port only.
  TunnelCheckInputs echo;
  echo.echo_ping = true;
  echo.ping_port = "64000";
  EXPECT_EQ(LocalReasons({"64000:h:80", "64001:i:80"}, echo),
            (std::vector<std::string>{
                "the listen port 64000 is the ping port, which the probes use", ""}));
}

TEST(TunnelLines, RemoteLinesListenOnTheServer) {
  TunnelCheckInputs in;
  in.socks = true;
  in.socks_port = "7070";
  in.loop_ping = true;
  in.ping_port = "64000";
  in.local = {"2022:a:22"};
  in.remote = {"2022:127.0.0.1:22", "7070:h:1",    "64001:h:1",
               "64000:h:1",         "hello world", "2022:b:22"};
  const auto problems = CheckTunnelLines(in, BuiltIn());
  ASSERT_EQ(problems.size(), 3u);
  const auto m = BuiltIn();
  EXPECT_EQ(connection::TunnelProblemText(problems[0], m),
            "Remote tunnel line 4 \"64000:h:1\": the listen port 64000 is the ping port, which "
            "the probes use");
  EXPECT_EQ(connection::TunnelProblemText(problems[1], m),
            "Remote tunnel line 5 \"hello world\": " + kForm);
  EXPECT_EQ(connection::TunnelProblemText(problems[2], m),
            "Remote tunnel line 6 \"2022:b:22\": the listen port 2022 is used by line 1 already");
}

// What plink 0.78 itself prints when it refuses its command line, and what it prints when it
// took it and failed later: only the first is a refusal.
TEST(TunnelLines, PlinksRefusalOfItsArgumentsIsToldFromOtherFailures) {
  struct Case {
    std::vector<std::string> args;
    bool refusal;
  };
  // Port 1 of loopback: nothing listens there, so a command line plink takes fails at once.
  const Case cases[] = {
      {{"-L", "hello world", "-P", "1", "127.0.0.1"}, true},
      {{"-R", "x", "-P", "1", "127.0.0.1"}, true},
      {{"-frobnicate", "-P", "1", "127.0.0.1"}, true},
      {{"127.0.0.1", "-P"}, true},  // an option without its argument: plink prints its usage
      {{"-nc", "x", "-P", "1", "127.0.0.1"}, true},
      {{"-hostkey", "not-a-key!", "-P", "1", "127.0.0.1"}, true},
      {{"-L", "8080:127.0.0.1:80", "-P", "1", "127.0.0.1"}, false},  // refused by the port
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"plink", "-batch", "-N"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = platform::RunProgram(argv);
    if (!run.started) GTEST_SKIP() << "plink is not installed";
    const std::string said = run.out + run.err;
    bool refusal = false;
    for (const std::string& line : platform::SplitLines(said))
      refusal = refusal || connection::RefusesItsArguments("plink.exe: " + line);
    EXPECT_EQ(refusal, c.refusal) << said;
    EXPECT_NE(run.exit_code, 0) << said;
  }
}

// Connect with a bad line: nothing is launched, the line is named in the log and a
// notification, and the window opens on the Tunnels tab at the line.
TEST(TunnelLines, ABadLineStopsConnectBeforeAnyLaunch) {
  for (const char* button : {"Connect", "Connect1"}) {
    SCOPED_TRACE(button);
    Harness h;
    h["LocalTunnels"].SetLines({"8080:web:80", "# old", "hello world"});
    h[button].Click();
    h.dispatcher.ProcessEvents();
    EXPECT_FALSE(h.form.connection().WorkerExists());
    EXPECT_EQ(h.launcher.Launches(), 0);
    const std::string said = "Local tunnel line 3 \"hello world\": " + kForm +
                             "; the session was not started: correct the line on the Tunnels tab";
    ASSERT_FALSE(h.Lines().empty());
    EXPECT_NE(h.Lines().back().find(said), std::string::npos) << h.Lines().back();
    ASSERT_EQ(h.desktop.balloons.size(), 1u);
    EXPECT_EQ(h.desktop.balloons[0].second, said);
    EXPECT_TRUE(h["Form1"].Visible());
    EXPECT_EQ(h["Show1"].Caption(), "Hide");
    EXPECT_EQ(h["PageControl1"].Tag(), 2);
    EXPECT_EQ(h["Form1"].Text(), "LocalTunnels");
    EXPECT_EQ(h["LocalTunnels"].Tag(), 3);
    // Corrected, it connects.
    FakeScript ends;
    ends.exit_at_poll = 1;
    h.launcher.Add(ends);
    h["LocalTunnels"].SetLines({"8080:web:80"});
    h[button].Click();
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_EQ(h.launcher.Launches(), 1);
  }
}

// The other ways a session starts ask too: start-up with "Connect on Startup", a resume and a
// profile switch.
TEST(TunnelLines, ABadLineStopsEveryOtherStart) {
  Harness h;
  h["RemoteTunnels"].SetLines({"2022:127.0.0.1:22", "70000:h:22"});
  h["ConnectOnStartup"].SetChecked(true);
  h.form.AfterCreate();
  h.form.PrepareForSleep(false);
  h.dispatcher.ProcessEvents();
  EXPECT_FALSE(h.form.connection().WorkerExists());
  EXPECT_EQ(h.launcher.Launches(), 0);
  EXPECT_EQ(h.Count("Remote tunnel line 2 \"70000:h:22\": 70000 is not a port number from 1 "
                    "to 65535; the session was not started: correct the line on the Tunnels tab"),
            2);
  EXPECT_EQ(h["PageControl1"].Tag(), 2);
  EXPECT_EQ(h["Form1"].Text(), "RemoteTunnels");
  EXPECT_EQ(h["RemoteTunnels"].Tag(), 2);
}

// Save keeps what was typed, names every bad line in a box and opens the tab at the first.
TEST(TunnelLines, SaveKeepsTheTypingAndSaysWhatIsWrong) {
  Harness h;
  h["LocalTunnels"].SetLines({"8080:web:80", "8080:db:5432"});
  h["RemoteTunnels"].SetLines({"hello world"});
  h.form.SaveHideClick();
  EXPECT_EQ(h.dir.Read("localports.txt"), "8080:web:80\n8080:db:5432\n");
  EXPECT_EQ(h.dir.Read("remoteports.txt"), "hello world\n");
  ASSERT_EQ(h.desktop.boxes.size(), 1u);
  EXPECT_EQ(h.desktop.boxes[0].text,
            "The settings were saved. Correct these tunnel lines before you connect:\r\n"
            "Local tunnel line 2 \"8080:db:5432\": the listen port 8080 is used by line 1 "
            "already\r\n"
            "Remote tunnel line 1 \"hello world\": " +
                kForm);
  EXPECT_EQ(h.desktop.boxes[0].icon, platform::MsgIcon::Error);
  EXPECT_EQ(h["PageControl1"].Tag(), 2);
  EXPECT_EQ(h["Form1"].Text(), "LocalTunnels");
  EXPECT_EQ(h["LocalTunnels"].Tag(), 2);
  // Good lines: no box.
  h["LocalTunnels"].SetLines({"8080:web:80"});
  h["RemoteTunnels"].SetLines({});
  h.form.SaveHideClick();
  EXPECT_EQ(h.desktop.boxes.size(), 1u);
}

// A language file's texts reach the check's lines.
TEST(TunnelLines, TheLinesAreTheTablesTexts) {
  Harness h;
  h.form.messages().Set(130, "Zeile %1 (%2) lokal: %3");
  h.form.messages().Set(132, "falsche Form");
  h.form.messages().Set(138, "%1 - nicht gestartet");
  h["LocalTunnels"].SetLines({"x"});
  h["Connect"].Click();
  EXPECT_NE(h.Lines().back().find("Zeile 1 (x) lokal: falsche Form - nicht gestartet"),
            std::string::npos)
      << h.Lines().back();
}

// The headless program names the bad line with its file and exits 78 (its service manager
// does not restart it) without launching the client.
TEST(TunnelLines, TheHeadlessProgramExits78BeforeAnyLaunch) {
  ProfileHome p;
  ASSERT_EQ(p.StorePassword(QM_PASSWD_BIN), 0);
  p.tmp.Write("home/work-remoteports.txt", "2022:127.0.0.1:22\n8080 127.0.0.1 80\n");
  Started run;
  run.pid = Spawn({QM_HEADLESS_BIN, "work"}, p.tmp.path() + "out", p.tmp.path() + "err", {p.Env()});
  ASSERT_GT(run.pid, 0);
  const auto status = WaitExit(run.pid, 15000);
  ASSERT_TRUE(status.has_value()) << "still running";
  run.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 78);
  const std::string said = "Remote tunnel line 2 \"8080 127.0.0.1 80\": " + kForm +
                           "; the session was not started: correct the line in " + p.home +
                           "work-remoteports.txt";
  EXPECT_NE(p.tmp.Read("err").find("quillmarsh-headless: " + said + "\n"), std::string::npos)
      << p.tmp.Read("err");
  EXPECT_NE(p.tmp.Read("out").find("] " + said + "\n"), std::string::npos) << p.tmp.Read("out");
  EXPECT_EQ(p.Launches(), 0);
}

}  // namespace
}  // namespace qm::test

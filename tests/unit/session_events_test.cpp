// What a session does with what plink's event log tells it, against a scripted client and a
// fake clock: the login before stability, the login's time limit, the monitor's rest between
// attempts, held and refused forwards, questions only the user can answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "connection/plink_phrases.h"
#include "support/harness.h"

namespace qm::test {
namespace {

using connection::ClassifyPlinkLine;
using connection::PlinkEvent;

// Each table row is matched against the whole result, so a row pins the event and also what is cut
// out of the line. Plink's wording is the only input here: if a phrase changes, the row fails and
// shows which event is lost.
TEST(PlinkPhrases, EachLineOfPlinksEventLogMeansOneEvent) {
  struct Case {
    const char* line;
    PlinkEvent event;
    const char* subject;
    // Filled just for a failed local forward, with the text after "failed: ". A refused remote
    // forward leaves it empty because plink's line gives no reason.
    const char* why;
  } cases[] = {
      {"Access granted", PlinkEvent::LoginDone, "", ""},
      {"Access denied", PlinkEvent::PasswordRefused, "", ""},
      {"Password authentication failed", PlinkEvent::PasswordRefused, "", ""},
      {"Wrong passphrase", PlinkEvent::PassphraseWrong, "", ""},
      {"Connecting to 127.0.0.1 port 2222", PlinkEvent::Connecting, "127.0.0.1:2222", ""},
      {"Connected to 127.0.0.1", PlinkEvent::TcpConnected, "", ""},
      {"Local port 8080 forwarding to 127.0.0.1:17007", PlinkEvent::LocalForwardUp,
       "8080 forwarding to 127.0.0.1:17007", ""},
      {"Local port 7070 SOCKS dynamic forwarding", PlinkEvent::LocalForwardUp,
       "7070 SOCKS dynamic forwarding", ""},
      {"Local port 8080 forwarding to 127.0.0.1:17007 failed: Address already in use",
       PlinkEvent::LocalForwardFailed, "8080 forwarding to 127.0.0.1:17007",
       "Address already in use"},
      {"Local port 7070 SOCKS dynamic forwarding failed: Address already in use",
       PlinkEvent::LocalForwardFailed, "7070 SOCKS dynamic forwarding", "Address already in use"},
      {"Remote port forwarding from 127.0.0.1:64100 enabled", PlinkEvent::RemoteForwardUp,
       "127.0.0.1:64100", ""},
      {"Remote port forwarding from 127.0.0.1:80 refused", PlinkEvent::RemoteForwardRefused,
       "127.0.0.1:80", ""},
      {"Opening connection to 127.0.0.1:17007 for forwarding from 127.0.0.1:38332",
       PlinkEvent::EventLogOnly, "", ""},
      {"Forwarded port closed", PlinkEvent::EventLogOnly, "", ""},
      {"Initialised AES-256 SDCTR (AES-NI accelerated) outbound encryption",
       PlinkEvent::EventLogOnly, "", ""},
      // Shown to the user whatever Verbose says.
      {"Forwarded port closed due to local error: Connection refused", PlinkEvent::None, "", ""},
      {"Using username \"qmtest\".", PlinkEvent::None, "", ""},
      {"FATAL ERROR: Connection refused", PlinkEvent::None, "", ""},
      {"Local port of the banner is not a forward", PlinkEvent::None, "", ""},
      // A server's banner that quotes a phrase does not open the line with it.
      {"  Access granted to staff only", PlinkEvent::None, "", ""},
  };
  // The trace puts the log line into a failure message; without it a failing row could not be told
  // from its neighbours.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = ClassifyPlinkLine(c.line);
    EXPECT_EQ(got.event, c.event);
    EXPECT_EQ(got.subject, c.subject);
    EXPECT_EQ(got.why, c.why);
  }
  // ForwardListenPort takes the subject of a forward event. The port wanted is the one plink
  // listens on, so the first subject gives 64000 and not the 7 of the target, and the colons
  // inside [::1] must not be taken for the one before the port.
  EXPECT_EQ(connection::ForwardListenPort("127.0.0.1:64000 forwarding to 127.0.0.1:7"), 64000);
  EXPECT_EQ(connection::ForwardListenPort("7070 SOCKS dynamic forwarding"), 7070);
  EXPECT_EQ(connection::ForwardListenPort("[::1]:8080 forwarding to h:1"), 8080);
}

// Seventeen-odd arguments yield five specs, in argument order: the -D, the three well-formed -L
// and the -R. "nonsense" has no port to listen on and is dropped without an error, and the 22
// after -P belongs to no forward.
TEST(ListenSpecs, EveryForwardOfTheArgumentsWithWhereItListens) {
  const auto specs = connection::ListenSpecs(
      {"plink", "srv", "-D", "7070", "-L", "8080:web:80", "-L", "127.0.0.2:8081:web:81", "-L",
       "[::1]:8082:web:82", "-R", "9000:localhost:22", "-L", "nonsense", "-P", "22", "-v"});
  // Fatal on purpose: the lines below index up to specs[4], which would read past the end of a
  // shorter list.
  ASSERT_EQ(specs.size(), 5u);
  EXPECT_EQ(specs[0].port, 7070);
  EXPECT_EQ(specs[1].port, 8080);
  // An address that is not given stays empty and is not replaced by a loopback address. A given
  // one is kept as written, so the IPv6 address below still has its brackets.
  EXPECT_EQ(specs[1].address, "");
  EXPECT_EQ(specs[2].address, "127.0.0.2");
  EXPECT_EQ(specs[3].address, "[::1]");
  EXPECT_EQ(specs[3].port, 8082);
  // A -R forward listens on the server, so its port must be told apart from the local ones: 9000
  // being taken on this machine would say nothing about it.
  EXPECT_TRUE(specs[4].remote);
  EXPECT_EQ(specs[4].port, 9000);
}

// The client exits with code 1 at the given poll. The login setting keeps the script's default,
// which counts as logged in: other tests here reach a stable tunnel with it and no "Access
// granted" line.
FakeScript ExitsAtPoll(int poll) {
  FakeScript s;
  s.exit_at_poll = poll;
  s.exit_code = 1;
  return s;
}

// With false the fake client reports no login by itself, so a test has to put "Access granted"
// into output_at_poll at the poll where it wants the login, or leave it out to keep the login
// open.
FakeScript Quiet(bool logs_in) {
  FakeScript s;
  s.logs_in = logs_in;
  return s;
}

// A server that accepts the connection and never finishes the login is as quiet as a good
// tunnel: only plink's "Access granted" tells them apart.
TEST(SessionEvents, StableOnlyAfterTheLoginAndOnlyTenQuietPollsAfterIt) {
  Harness h;
  FakeScript s = Quiet(false);
  // The login comes at poll 5, after several quiet polls, so a count that started at the launch
  // would reach ten too early and show up in the poll count below.
  s.output_at_poll[5] = "Access granted\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  // Polls 5 to 14 are ten, counting the one that brings the login. A count from the launch would
  // have ended at about poll 10.
  EXPECT_EQ(h.launcher.Last()->Polls(), 14);
  // Without Verbose the event log's own lines are read, not shown.
  EXPECT_FALSE(h.LoggedContaining("Access granted"));
}

// Both cases time out after 5 s. What differs is how far plink's log got: with "Connected to"
// seen, the server is said to have accepted the connection; with just "Connecting to", it is said
// not to have answered.
TEST(SessionEvents, ALoginNotDoneInTimeIsAFailedAttemptThatSaysWhy) {
  struct Case {
    const char* what;
    std::string output;
    std::string said;
  } cases[] = {
      {"accepted, no SSH", "Connecting to 10.1.1.1 port 2222\nConnected to 10.1.1.1\n",
       "The server 10.1.1.1:2222 accepted the connection but did not complete an SSH login "
       "within 5 s"},
      {"no answer at all", "Connecting to 10.1.1.1 port 2222\n",
       "The server 10.1.1.1:2222 did not answer within 5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    // In seconds, as the expected messages repeat it. The fake clock moves one second per poll, so
    // this is also five polls.
    h.form.state().LoginTimeout = 5;
    // With retries on, the end of the failed attempt can be observed as a second launch.
    h["ReconnectOnFailure"].SetChecked(true);
    h["RetryDelay"].SetText("1");
    FakeScript s = Quiet(false);
    s.output_at_poll[1] = c.output;
    h.launcher.Add(s);
    h.Connect();
    ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() >= 2; }));
    EXPECT_EQ(h.Count(c.said), 1);
    // The event log is the source of the login and forward events, so -v is passed although this
    // test leaves the Verbose box alone.
    EXPECT_EQ(h.launcher.Argv(0).back(), "-v");
    const auto ticks = h.launcher.LaunchTicks();
    // Five polls of the first client, then the retry delay.
    EXPECT_GE(ticks[1] - ticks[0], 5000u + 1000u);
    // The shortest possible gap is 6000 ms. The upper bound leaves two seconds for the steps
    // between and still fails if the limit were counted twice.
    EXPECT_LT(ticks[1] - ticks[0], 8000u);
    EXPECT_FALSE(h.Logged("Connection is stable"));
    // A first connection that fails and retries is no news yet: nothing is notified.
    EXPECT_TRUE(h.desktop.balloons.empty());
  }
}

// plink waits for the answer as long as the user takes: the limit starts again at each one.
TEST(SessionEvents, TheLoginsTimeLimitCountsFromTheLastAnswer) {
  Harness h;
  // Traced with this limit: the password question comes at poll 4 and the login at poll 8. Counted
  // from the start, the limit would run out before poll 8; counted from the answer, just four
  // seconds pass.
  h.form.state().LoginTimeout = 5;
  FakeScript s = Quiet(false);
  s.output_at_poll[1] = "Connected to 10.1.1.1\n";
  // There is no line end after the question, because plink waits on the same line. The session has
  // to recognise it from an unfinished line, or it would wait for the rest until the limit.
  s.output_at_poll[4] = "usr@srv's password: ";
  s.output_at_poll[8] = "Access granted\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  EXPECT_TRUE(h.Logged("Sending password"));
  EXPECT_FALSE(h.LoggedContaining("did not complete an SSH login"));
  // One launch shows that the attempt survived; a timeout hidden by a successful second attempt
  // would also have logged a stable connection.
  EXPECT_EQ(h.launcher.Launches(), 1);
}

// Probes between two attempts only count against the next tunnel: the monitor rests from the
// client's end until the next tunnel is stable.
TEST(SessionEvents, TheMonitorRestsBetweenAttempts) {
  Harness h;
  h["EnableEchoPing"].SetChecked(true);
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("30");
  FakeScript s;
  // Late enough for the tunnel to become stable first, so the monitor has been started and has
  // something to stop.
  s.exit_at_poll = 14;
  s.exit_code = 1;
  h.launcher.Add(s);
  // Starts as true so that the expectation below cannot pass by default if the observer never
  // takes its sample.
  bool timer_during_delay = true;
  bool saw_delay = false;
  // The sample has to be taken inside the log callback, while the delay is starting. Once RunUntil
  // returns the second client has been launched, and the state during the delay can no longer be
  // seen.
  h.form.log().SetLineObserver([&](const std::string& line) {
    if (line.find("Reconnecting in") == std::string::npos || saw_delay) return;
    saw_delay = true;
    timer_during_delay = h.form.monitor().TimerOn() || h.form.monitor().ProbeRunning();
  });
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() >= 2; }, 20000));
  ASSERT_TRUE(saw_delay);
  EXPECT_FALSE(timer_during_delay);
  // A probe that ran without a tunnel would have been counted as missed and left the next tunnel
  // closer to being given up.
  EXPECT_EQ(h.form.session().MissedPings, 0);
}

// Holds a real TCP port on the loopback address for as long as the object lives, so the port check
// meets an actual listener owned by this process. The object owns the descriptor and closes it at
// the end of its scope.
struct HeldPort {
  int fd = -1;
  // Stays 0 when the socket cannot be created or bound, which is why the test asserts a positive
  // port before it goes on.
  int port = 0;
  HeldPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port field asks the kernel for a free port, so parallel test runs do not compete
    // for a fixed one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The chosen port is known only after bind, and getsockname writes it back into the same
    // structure in network byte order.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(fd, 1);
  }
  ~HeldPort() { close(fd); }
};

// Reads the process name from /proc, so the expected message holds whatever the test binary is
// called. The kernel cuts this name to 15 characters, which a name taken from the program path
// would not reproduce.
std::string OwnName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(SessionEvents, AHeldLocalPortIsNamedWithItsHolderAndNothingIsLaunched) {
  // Declared before the harness and therefore destroyed after it, so the port stays taken until
  // the session is gone.
  HeldPort held;
  ASSERT_GT(held.port, 0);
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("1");
  // The held port is in the second line, so a check that looked just at the first forward would
  // let the launch through.
  h["LocalTunnels"].SetLines({"8080:web:80", std::to_string(held.port) + ":127.0.0.1:80"});
  h.launcher.Add(FakeScript{});
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd(30000));
  EXPECT_EQ(h.launcher.Launches(), 0);
  const std::string said = "Local port " + std::to_string(held.port) + " is already in use by " +
                           OwnName() + " (pid " + std::to_string(getpid()) +
                           "): the tunnel was not started";
  // Each attempt of the retry rules looks again, since the holder may go away.
  EXPECT_EQ(h.Count(said), 7);
  // Six retries after the first try make the seven messages counted above. A refusal by the port
  // check therefore uses up the retry count just as a failed launch does.
  EXPECT_TRUE(h.Logged("Reconnecting in 1 second(s), attempt: 6 of 6"));
}

TEST(SessionEvents, AFailedLocalForwardEndsTheAttemptAndNamesTheForward) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("1");
  FakeScript s;
  // Plink itself carries on after a failed local forward, and this script sets no exit either. The
  // session has to end the client, or the tunnel would run without its forward.
  s.output_at_poll[2] = "Local port 8080 forwarding to 127.0.0.1:80 failed: Permission denied\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() >= 2; }));
  EXPECT_TRUE(
      h.Logged("The local forward 8080 forwarding to 127.0.0.1:80 could not listen: Permission "
               "denied"));
  EXPECT_FALSE(h.Logged("Connection is stable"));
  // The second client plays the same script. As the script sets no exit code, the 255 comes from
  // the session ending the client.
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Last()->ExitCode() == 255; }));
}

// The server keeps the port of a remote forward for its old session until it notices that the
// session is dead: relaunching at the usual pace only gets refused again.
TEST(SessionEvents, ARemotePortTheServerHoldsIsRetriedWithAGrowingDelay) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  // Needed to get to eight launches: with limited retries the session gives up after seven.
  h["RetryForever"].SetChecked(true);
  h["RetryDelay"].SetText("10");
  h["RemoteTunnels"].SetLines({"9000:127.0.0.1:22"});
  FakeScript s;
  s.output_at_poll[1] = "Remote port forwarding from 9000 refused\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() >= 8; }, 30000));
  // With unlimited retries the session does not end by itself, so it is stopped before the launch
  // times are read.
  h.form.connection().DoDisconnect();
  ASSERT_TRUE(h.WaitSessionEnd());
  const auto ticks = h.launcher.LaunchTicks();
  std::vector<uint32_t> waits;
  // Whole seconds between neighbouring launches, so eight launches give seven waits. The delay
  // doubles from 10 to 160; the next step would be 320 and is capped at 300, and one second for
  // the client's poll makes that 301.
  for (size_t i = 1; i < ticks.size(); ++i) waits.push_back((ticks[i] - ticks[i - 1]) / 1000);
  // One poll of the client, then 10, 20, 40 ... seconds, at most five minutes.
  EXPECT_EQ(waits, (std::vector<uint32_t>{11, 21, 41, 81, 161, 301, 301}));
  // One message per launch except the last, which was disconnected as soon as the launch was seen,
  // before its first poll could bring the refusal.
  EXPECT_EQ(h.Count("The server refused the remote forward from 9000: the port is in use on the "
                    "server"),
            static_cast<int>(ticks.size()) - 1);
  // The advice comes with the first refusal, hence the 10 s in it; repeating it at each retry
  // would fill the log.
  EXPECT_EQ(h.Count("The server may still hold the port for its session from an earlier outage; "
                    "setting ClientAliveInterval (for example 30) in the server's sshd_config "
                    "ends such sessions. Trying again in 10 s"),
            1);
  EXPECT_TRUE(h.Logged("Reconnecting in 300 second(s)"));
}

TEST(SessionEvents, TheTrayHintSaysHowManyOfTheProfilesForwardsAreUp) {
  Harness h;
  h["LocalTunnels"].SetLines({"8080:web:80", "8081:web:81"});
  h["RemoteTunnels"].SetLines({"9000:127.0.0.1:22"});
  // Replaces the look at the machine's real ports. An empty result means that nobody holds the
  // port, so the test does not depend on whether 8080 or 8081 is in use where it runs.
  h.form.connection_context().port_held = [](const std::string&, int) {
    return std::optional<platform::PortHolder>();
  };
  FakeScript s;
  // All three lines arrive in one piece of output, so each has to be split off and counted; taking
  // the piece as one line would miss forwards.
  s.output_at_poll[1] =
      "Local port 8080 forwarding to web:80\nLocal port 8081 forwarding to web:81\n"
      "Remote port forwarding from 9000 enabled\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  // The total comes from the profile, two local and one remote, and the first number from the
  // events, so both kinds are counted together.
  EXPECT_EQ(h["TrayIcon1"].Hint(), "Connected to usr@srv (3 of 3 forwards up)");
  // The forwards' own lines are shown: they say which forward is up.
  EXPECT_TRUE(h.Logged("plink.exe: Local port 8080 forwarding to web:80"));
}

// Every new attempt would meet the same question again, and nobody may be there.
TEST(SessionEvents, AProfileThatMetAQuestionIsNotRelaunchedUnattended) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  // Without this a single launch could also be the result of a retry limit. Here it must come from
  // the question.
  h["RetryForever"].SetChecked(true);
  h["RetryDelay"].SetText("1");
  h.desktop.prompt_answers.push_back({true, "424242"});
  FakeScript s = Quiet(false);
  // The first part is a complete line and the second a question without a line end. The question
  // alone must reach the prompt and the later message, without the line before it.
  s.output_at_poll[1] = "Using keyboard-interactive authentication.\r\nOne-time code: ";
  s.output_at_poll[5] = "Access granted\n";
  // The login at poll 5 makes the tunnel stable at about poll 14, so this is the loss of a working
  // tunnel. Even then the earlier question rules out a relaunch.
  s.exit_at_poll = 20;
  s.exit_code = 1;
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd(30000));
  EXPECT_EQ(h.launcher.Launches(), 1);
  // The answer goes to the client once and with a newline, which is what ends the input plink
  // waits for.
  EXPECT_EQ(h.launcher.Last()->Answers(), std::vector<std::string>{"424242\n"});
  const std::string said =
      "The server asked \"One-time code:\", which only you can answer: the tunnel is not started "
      "again on its own; connect again to answer it";
  EXPECT_TRUE(h.Logged(said));
  ASSERT_FALSE(h.desktop.balloons.empty());
  EXPECT_EQ(h.desktop.balloons.back().second, said);
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::NeedsUser);
}

// A server that ends the connection after refusing (dropbear may) must not get the same
// secret from the next attempt either.
TEST(SessionEvents, ARefusedPasswordIsNotSentByTheNextAttemptEither) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryForever"].SetChecked(true);
  h["RetryDelay"].SetText("1");
  FakeScript s = Quiet(false);
  // The first attempt answers this with the stored password and is refused. The second gets the
  // same question, and now the user has to be asked.
  s.output_at_poll[1] = "usr@srv's password: ";
  s.output_at_poll[3] = "Access denied\r\n";
  s.exit_at_poll = 4;
  s.exit_code = 1;
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd(30000));
  EXPECT_EQ(h.launcher.Launches(), 2);
  // Two launches but one sending: the refusal is remembered beyond the client that reported it.
  EXPECT_EQ(h.Count("Sending password"), 1);
  // No answer is queued in this test, so the prompt brings none and the session ends as NeedsUser
  // instead of going round again.
  ASSERT_EQ(h.desktop.prompts.size(), 1u);
  EXPECT_EQ(h.desktop.prompts[0].prompt,
            "The server refused the password. Enter the password for "
            "usr@srv");
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::NeedsUser);
}

// The toggle reads "Disconnect" for the whole session, retry delays included, and a click
// there ends it at once; the caption and the tray hint count the delay down, and "Reconnect
// now" shows only while it runs.
TEST(SessionEvents, DuringARetryDelayTheToggleStopsTheSessionAndTheDelayCountsDown) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("5");
  FakeScript s;
  s.output_at_poll[1] = "FATAL ERROR: Connection refused\n";
  h.launcher.Add(s);
  std::vector<std::string> captions;
  std::vector<std::string> hints;
  bool now_shown = false;
  std::string toggle, tray_toggle;
  // Due 2.5 s after the delay begins: the hints for 5, 4 and 3 seconds are out by then, and the
  // one for 2 seconds would come at 3 s. The values are copied before the click, because the click
  // ends the session and changes these controls back.
  auto timer = h.dispatcher.CreateTimer(2500, [&] {
    now_shown = h["ReconnectNow1"].Visible();
    toggle = h["Connect"].Caption();
    tray_toggle = h["Connect1"].Caption();
    h["Connect1"].Click();
  });
  h["Form1"].Subscribe([&](platform::Control& form, platform::Change what) {
    if (what == platform::Change::Caption) captions.push_back(form.Caption());
  });
  h["TrayIcon1"].Subscribe([&](platform::Control& tray, platform::Change what) {
    if (what != platform::Change::Hint) return;
    hints.push_back(tray.Hint());
    // Each countdown hint enables the timer again. This works as long as enabling a running timer
    // does not restart it; with a hint every second, a restarted 2.5 s timer would not fire during
    // the countdown.
    if (tray.Hint().find("reconnecting in") == 0) timer->SetEnabled(true);
  });
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_TRUE(h.Logged("Reconnecting in 5 second(s), attempt: 1 of 6"));
  EXPECT_EQ(toggle, "Disco&nnect");
  EXPECT_EQ(tray_toggle, "Disco&nnect");
  EXPECT_TRUE(now_shown);
  EXPECT_FALSE(h["ReconnectNow1"].Visible());
  EXPECT_EQ(h.launcher.Launches(), 1);
  EXPECT_TRUE(h.Logged("Manually terminated"));
  EXPECT_EQ(h["Connect"].Caption(), "Co&nnect");
  const std::vector<std::string> counted = {"reconnecting in 5 s (attempt 1 of 6)",
                                            "reconnecting in 4 s (attempt 1 of 6)",
                                            "reconnecting in 3 s (attempt 1 of 6)"};
  for (const auto& text : counted) {
    EXPECT_NE(std::find(hints.begin(), hints.end(), text), hints.end()) << text;
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Quillmarsh - " + text), captions.end())
        << text;
  }
  // The missing 2 s hint shows that the click ended the delay at once and did not wait for it to
  // run out.
  EXPECT_EQ(std::find(hints.begin(), hints.end(), "reconnecting in 2 s (attempt 1 of 6)"),
            hints.end());
}

TEST(SessionEvents, ReconnectNowEndsTheDelayAndLaunchesAtOnce) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  // Far longer than the 3 s allowed below, so a launch within that bound can only come from the
  // click.
  h["RetryDelay"].SetText("600");
  h.launcher.Add(ExitsAtPoll(1));
  bool clicked = false;
  h["ReconnectNow1"].Subscribe([&](platform::Control& item, platform::Change what) {
    // The item becomes visible again in the next delay, so the flag limits the test to one click.
    if (what != platform::Change::Visible || !item.Visible() || clicked) return;
    clicked = true;
    // Posted so that the click runs after the visibility change has been dealt with. A direct
    // click would start the relaunch while the delay is still being set up.
    h.dispatcher.Post([&] { h["ReconnectNow1"].Click(); });
  });
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() >= 2; }));
  const auto ticks = h.launcher.LaunchTicks();
  EXPECT_LT(ticks[1] - ticks[0], 3000u);
}

// One outage that ends in giving up is two notifications: lost, and given up; an outage that
// heals is lost and back. The attempts between say nothing each.
TEST(SessionEvents, NotificationsComeWhenTheyMatterNotAtEachAttempt) {
  // Loses a tunnel at poll 12, after it has become stable. That order matters: without a stable
  // tunnel first there would be nothing to report as lost.
  FakeScript lost;
  lost.output_at_poll[12] = "Remote side unexpectedly closed network connection\n";
  lost.exit_at_poll = 12;
  lost.exit_code = 1;
  FakeScript refused;
  refused.logs_in = false;
  refused.output_at_poll[1] = "FATAL ERROR: Connection refused\n";
  refused.exit_at_poll = 1;
  refused.exit_code = 1;
  {
    SCOPED_TRACE("an outage that ends in giving up");
    Harness h;
    h["ReconnectOnFailure"].SetChecked(true);
    h["RetryDelay"].SetText("0");
    h.launcher.Add(lost);
    // The last script added serves all further launches: the first launch plays the loss and
    // launches 2 to 7 the refusal, which gives the six causes counted below.
    h.launcher.Add(refused);
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd(30000));
    EXPECT_EQ(h.launcher.Launches(), 7);
    ASSERT_EQ(h.desktop.balloons.size(), 2u) << h.desktop.balloons.back().second;
    EXPECT_EQ(h.desktop.balloons[0].second,
              "The tunnel to usr@srv is down: The connection to srv:22 was lost");
    // The count includes the tunnel that was lost: one lost plus six refused retries make seven.
    EXPECT_EQ(h.desktop.balloons[1].second,
              "Gave up after 7 attempts: Nothing answers on srv:22: is the SSH server running "
              "there, and is the port right?");
    // Each failed attempt still says its cause in the log.
    EXPECT_EQ(h.Count("Nothing answers on srv:22: is the SSH server running there, and is the "
                      "port right?"),
              6);
  }
  {
    SCOPED_TRACE("an outage that heals");
    Harness h;
    h["ReconnectOnFailure"].SetChecked(true);
    h["RetryDelay"].SetText("0");
    h.launcher.Add(lost);
    h.launcher.Add(refused);
    h.launcher.Add(refused);
    h.launcher.Add(FakeScript{});
    h.Connect();
    // The second stable message marks the healed tunnel, which is the fourth launch. Waiting for
    // the first would stop the test before the outage.
    ASSERT_TRUE(h.RunUntil([&] { return h.Count("Connection is stable") == 2; }, 30000));
    ASSERT_EQ(h.desktop.balloons.size(), 2u);
    EXPECT_EQ(h.desktop.balloons[1].first, "Quillmarsh - Tunnel back");
    EXPECT_EQ(h.desktop.balloons[1].second, "The tunnel to usr@srv is back");
  }
  {
    SCOPED_TRACE("notifications disabled");
    Harness h;
    // Despite its name, ticking this box switches notifications off. The run is the same as in the
    // first block, which gave two.
    h["Notifications"].SetChecked(true);
    h["ReconnectOnFailure"].SetChecked(true);
    h["RetryDelay"].SetText("0");
    h.launcher.Add(lost);
    h.launcher.Add(refused);
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd(30000));
    EXPECT_TRUE(h.desktop.balloons.empty());
  }
}

// plink's refusal of its own arguments cannot heal: no retry.
TEST(SessionEvents, ArgumentsPlinkRefusesAreNotRetried) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryForever"].SetChecked(true);
  FakeScript s;
  s.logs_in = false;
  // The "plink: " at the start marks plink's own complaint, and the session quotes the line in its
  // message so that the user can see which argument to correct.
  s.output_at_poll[1] = "plink: -L expects at least two colons in its argument\n";
  s.exit_at_poll = 1;
  s.exit_code = 1;
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
  const std::string said =
      "plink refused its arguments (plink: -L expects at least two colons in its argument): "
      "correct the tunnel line or the optional arguments in Settings";
  EXPECT_TRUE(h.Logged(said));
  ASSERT_EQ(h.desktop.balloons.size(), 1u);
  EXPECT_EQ(h.desktop.balloons[0].second, said);
  // The same outcome as for a question or a refused password: each needs the user to act before
  // another attempt makes sense.
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::NeedsUser);
}

}  // namespace
}  // namespace qm::test

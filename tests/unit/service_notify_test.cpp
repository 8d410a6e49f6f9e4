// The service manager's notifications through a real unix datagram socket that the test
// binds where the manager would: at a path, or under an abstract name; the status that
// follows the tray hint on a fake clock.
#include "headless/service_notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/dispatcher.h"
#include "platform/process.h"
#include "support/fakes.h"
#include "support/notify_socket.h"
#include "support/spawn.h"

namespace qm::test {
namespace {

using headless::OneLine;
using headless::ServiceNotifier;

std::string AbstractName(const std::string& tag) {
  return "@quillmarsh-test-" + std::to_string(getpid()) + "-" + tag;
}

TEST(ServiceNotifier, SendsEachStateAsOneDatagramToAPathOrAnAbstractSocket) {
  TempDir dir;
  const std::string cases[] = {dir.path() + "notify", AbstractName("a"),
                               // A name that is a prefix of another's: only its own length counts.
                               AbstractName("ab")};
  for (const std::string& address : cases) {
    SCOPED_TRACE(address);
    NotifySocket manager(address);
    ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
    ServiceNotifier notifier(address);
    ASSERT_TRUE(notifier.Active());
    EXPECT_TRUE(notifier.Notify("READY=1"));
    EXPECT_TRUE(notifier.Notify("STOPPING=1"));
    EXPECT_EQ(manager.Take(), "READY=1");
    EXPECT_EQ(manager.Take(), "STOPPING=1");
  }
}

TEST(ServiceNotifier, AnAbstractNameReachesNoOtherSocket) {
  // Bound under a longer name: a notifier that padded its name with zeros, or cut it,
  // would reach this socket or none, never the right one.
  NotifySocket other(AbstractName("xy"));
  NotifySocket manager(AbstractName("x"));
  ASSERT_TRUE(other.Bound() && manager.Bound());
  ServiceNotifier notifier(AbstractName("x"));
  EXPECT_TRUE(notifier.Notify("READY=1"));
  EXPECT_EQ(manager.Take(), "READY=1");
  EXPECT_EQ(other.Take(100), std::nullopt);
}

TEST(ServiceNotifier, WithoutAUsableAddressSendsNothing) {
  const std::string cases[] = {
      "",                           // not under a service manager
      "relative/notify",            // no manager gives one
      "/" + std::string(200, 'x'),  // longer than a unix socket's path
      "@" + std::string(200, 'x'),  // longer than an abstract name
      "vsock:2:1234",               // not a unix socket
  };
  for (const std::string& address : cases) {
    SCOPED_TRACE(address);
    ServiceNotifier notifier(address);
    EXPECT_FALSE(notifier.Active());
    EXPECT_FALSE(notifier.Notify("READY=1"));
    EXPECT_FALSE(notifier.Status("Connected to u@h"));
  }
}

TEST(ServiceNotifier, FollowsTheEnvironment) {
  TempDir dir;
  const std::string address = dir.path() + "notify";
  NotifySocket manager(address);
  ASSERT_TRUE(manager.Bound());
  ASSERT_EQ(setenv("NOTIFY_SOCKET", address.c_str(), 1), 0);
  ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
  unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(notifier.Notify("READY=1"));
  EXPECT_EQ(manager.Take(), "READY=1");
  EXPECT_FALSE(ServiceNotifier::FromEnvironment().Active());
}

TEST(ServiceNotifier, StatusIsOneLineAndOnlySentWhenItChanges) {
  TempDir dir;
  const std::string address = dir.path() + "notify";
  NotifySocket manager(address);
  ASSERT_TRUE(manager.Bound());
  ServiceNotifier notifier(address);
  EXPECT_TRUE(notifier.Status("Connecting to qm@host"));
  EXPECT_EQ(manager.Take(), "STATUS=Connecting to qm@host");
  EXPECT_FALSE(notifier.Status("Connecting to qm@host"));
  // The same line written differently is no change either.
  EXPECT_FALSE(notifier.Status("Connecting to\nqm@host\n"));
  EXPECT_TRUE(notifier.Status("Connected to qm@host\r\n [ping: 7 rtt: 31ms]"));
  EXPECT_EQ(manager.Take(), "STATUS=Connected to qm@host [ping: 7 rtt: 31ms]");
  EXPECT_TRUE(notifier.Status("Connected to qm@host [ping: 8 rtt: 30ms]"));
  EXPECT_EQ(manager.Take(), "STATUS=Connected to qm@host [ping: 8 rtt: 30ms]");
  EXPECT_EQ(manager.Take(100), std::nullopt);
}

TEST(ServiceNotifier, AManagerThatDoesNotReadNeverBlocksTheProgram) {
  TempDir dir;
  const std::string address = dir.path() + "notify";
  NotifySocket manager(address);
  ASSERT_TRUE(manager.Bound());
  // The socket's queue fills up. Sent from a child process, so that a send that blocks
  // fails the test instead of hanging it: exit 0 when a send was refused.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ServiceNotifier notifier(address);
    int sent = 0;
    while (sent < 100000 && notifier.Notify("STATUS=" + std::to_string(sent))) ++sent;
    _exit(sent > 0 && sent < 100000 ? 0 : 1);
  }
  auto status = WaitExit(child, 10000);
  if (!status) KillAndReap(child);
  ASSERT_TRUE(status.has_value()) << "a send blocked";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(manager.Take(), "STATUS=0");
}

// The status follows the tray hint through a short window on the loop's (fake) clock.
struct Follower {
  TempDir dir;
  NotifySocket manager{dir.path() + "notify"};
  ServiceNotifier notifier{dir.path() + "notify"};
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  headless::StatusFollower status{notifier, dispatcher, 250};
  void Pass(uint32_t ms) {
    clock.Advance(ms);
    dispatcher.ProcessEvents();
  }
};

TEST(StatusFollower, ABurstOfChangesIsOneStatusWithTheLastText) {
  Follower f;
  ASSERT_TRUE(f.manager.Bound());
  // An answer, then the end of its probe a moment later.
  f.status.Changed("Connected to u@h [ping: 1 rtt: 2ms] · up 0s");
  f.Pass(50);
  f.status.Changed("Connected to u@h [ping: 1 rtt: 2ms] · loss 0/1 · up 0s");
  f.Pass(100);
  EXPECT_EQ(f.manager.Take(100), std::nullopt) << "sent before the window closed";
  f.Pass(100);
  EXPECT_EQ(f.manager.Take(), "STATUS=Connected to u@h [ping: 1 rtt: 2ms] · loss 0/1 · up 0s");
  EXPECT_EQ(f.manager.Take(100), std::nullopt);
}

TEST(StatusFollower, ChangesFartherApartThanTheWindowAreEachSent) {
  Follower f;
  ASSERT_TRUE(f.manager.Bound());
  const char* texts[] = {"Connecting to u@h", "Connected to u@h",
                         "Reconnecting in 10 second(s), attempt: 1 of 6"};
  for (const char* text : texts) {
    f.status.Changed(text);
    f.Pass(300);
    EXPECT_EQ(f.manager.Take(), std::string("STATUS=") + text);
  }
  // A burst that ends where it began says nothing new.
  f.status.Changed("Connecting to u@h");
  f.status.Changed(texts[2]);
  f.Pass(300);
  EXPECT_EQ(f.manager.Take(100), std::nullopt);
}

TEST(StatusFollower, FlushSendsWhatIsWaitingAtOnce) {
  Follower f;
  ASSERT_TRUE(f.manager.Bound());
  f.status.Flush();
  EXPECT_EQ(f.manager.Take(100), std::nullopt) << "nothing was waiting";
  f.status.Changed("Disconnected");
  f.status.Flush();
  EXPECT_EQ(f.manager.Take(), "STATUS=Disconnected");
  // And the window it had opened sends nothing more.
  f.Pass(300);
  EXPECT_EQ(f.manager.Take(100), std::nullopt);
}

TEST(ServiceNotifier, OneLine) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Connected to u@h", "Connected to u@h"},
      {"a\nb", "a b"},
      {"a\r\n\r\nb", "a b"},
      {"\t a \t b \n", "a b"},
      {"(work) Reconnecting in 10 second(s)", "(work) Reconnecting in 10 second(s)"},
      {"x\x01\x7fy", "x y"},
      {"Verbindung zu \xc3\xbc@h", "Verbindung zu \xc3\xbc@h"},
      {"\n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.in), c.out) << c.in;
}

// A client started by the program must not inherit the manager's socket, or it could report
// in the program's name; every other variable reaches it.
TEST(ServiceNotifier, TheClientDoesNotInheritTheSocket) {
  TempDir dir;
  const std::string script = dir.Write(
      "client", "#!/bin/sh\nprintf '[%s][%s]\\n' \"${NOTIFY_SOCKET-unset}\" \"$QM_PASSED\"\n");
  chmod(script.c_str(), 0755);
  ASSERT_EQ(setenv("NOTIFY_SOCKET", "/run/user/0/systemd/notify", 1), 0);
  ASSERT_EQ(setenv("QM_PASSED", "yes", 1), 0);
  platform::PosixLauncher launcher;
  auto launched = launcher.Launch({script});
  unsetenv("NOTIFY_SOCKET");
  unsetenv("QM_PASSED");
  ASSERT_EQ(launched.status, platform::LaunchStatus::Ok);
  std::string out;
  for (int i = 0; i < 100 && out.find('\n') == std::string::npos; ++i) {
    char buf[256];
    long n;
    while ((n = launched.process->Read(buf, sizeof buf)) > 0)
      out.append(buf, static_cast<size_t>(n));
    launched.process->Wait(100);
  }
  EXPECT_EQ(out, "[unset][yes]\n");
}

}  // namespace
}  // namespace qm::test

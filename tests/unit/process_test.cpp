// The client process with real programs: small shell scripts launched through the POSIX
// launcher. Ending a client cannot be refused, reaches everything it started, and leaves
// the code of a client that ended on its own alone.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/fakes.h"

namespace qm::test {
namespace {

using platform::WaitResult;

std::string Script(TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.Write(name, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

std::unique_ptr<platform::ChildProcess> Start(const std::string& path) {
  platform::PosixLauncher launcher;
  auto launched = launcher.Launch({path});
  EXPECT_EQ(launched.status, platform::LaunchStatus::Ok);
  return std::move(launched.process);
}

// Reads the client's output until it has printed `marker` (bounded; false when it never did).
bool WaitForOutput(platform::ChildProcess& p, const std::string& marker) {
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    char buf[256];
    long n;
    while ((n = p.Read(buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    if (seen.find(marker) != std::string::npos) return true;
    p.Wait(100);
  }
  return false;
}

// Polls like the worker does, for up to about ten seconds.
bool WaitExited(platform::ChildProcess& p) {
  for (int i = 0; i < 10; ++i)
    if (p.Wait(1000) == WaitResult::Exited) return true;
  return false;
}

// Gone: no such process, or a zombie left for another parent to collect.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool EventuallyGone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (ProcessGone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

pid_t ReadPid(TempDir& dir, const std::string& name) {
  std::string text = dir.Read(name);
  return text.empty() ? 0 : static_cast<pid_t>(std::stoi(text));
}

TEST(ClientProcess, AClientThatIgnoresTheRequestToEndIsKilledAndReportsTheGivenCode) {
  TempDir dir;
  auto p = Start(Script(dir, "stubborn", "trap '' TERM\necho ready\nwhile :; do sleep 1; done\n"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitForOutput(*p, "ready"));
  p->Terminate(255);
  // The grace runs out in the polls, not in Terminate: the caller is not held.
  EXPECT_TRUE(p->IsRunning());
  ASSERT_TRUE(WaitExited(*p));
  EXPECT_FALSE(p->IsRunning());
  EXPECT_EQ(p->ExitCode(), 255u);
}

TEST(ClientProcess, EndingAWrapperEndsWhatItStarted) {
  struct Case {
    const char* what;
    const char* child;
  };
  const Case cases[] = {
      {"a child that ends on the request", "sleep 1000 &"},
      {"a child that ignores the request", "(trap '' TERM; exec sleep 1000) &"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto p = Start(Script(
        dir, "wrapper",
        std::string(c.child) + "\necho $! > " + dir.path() + "child.pid\necho ready\nwait\n"));
    ASSERT_TRUE(p);
    ASSERT_TRUE(WaitForOutput(*p, "ready"));
    pid_t child = ReadPid(dir, "child.pid");
    ASSERT_GT(child, 0);
    ASSERT_FALSE(ProcessGone(child));
    p->Terminate(0);
    ASSERT_TRUE(WaitExited(*p));
    EXPECT_EQ(p->ExitCode(), 0u);
    p.reset();  // the worker closes the handles once the client has ended
    EXPECT_TRUE(EventuallyGone(child));
  }
}

TEST(ClientProcess, WhatATerminatedClientLeftInItsGroupIsGoneOnceTheClientIsReaped) {
  // Killed while the client's id still names its group: after the reap that id may belong
  // to a stranger, so nothing may be left to kill when the handle is closed.
  TempDir dir;
  auto p = Start(Script(dir, "wrapper",
                        "(trap '' TERM; exec sleep 1000) &\necho $! > " + dir.path() +
                            "child.pid\necho ready\nwait\n"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitForOutput(*p, "ready"));
  const pid_t child = ReadPid(dir, "child.pid");
  ASSERT_GT(child, 0);
  p->Terminate(0);
  ASSERT_TRUE(WaitExited(*p));
  // The handle is still open.
  EXPECT_TRUE(EventuallyGone(child));
}

TEST(ClientProcess, TheClientInheritsItsThreeStreamsAndNothingElse) {
  TempDir dir;
  // Descriptors of the program without close-on-exec, as a library might leave them: one at
  // the lowest free number, one far above it.
  const std::string marker = dir.Write("leak-marker", "");
  const int low = open(marker.c_str(), O_RDONLY);
  ASSERT_GE(low, 0);
  const int high = fcntl(low, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The client lists its descriptors, each with what it points to.
  platform::PosixLauncher launcher;
  auto launched = launcher.Launch({"ls", "-l", "/proc/self/fd"});
  ASSERT_EQ(launched.status, platform::LaunchStatus::Ok);
  auto& p = launched.process;
  std::string seen;
  ASSERT_TRUE(WaitExited(*p));
  char buf[4096];
  for (long n; (n = p->Read(buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  close(low);
  close(high);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(seen.find("leak-marker"), std::string::npos) << seen;
  // Besides 0, 1 and 2 only the directory ls reads to make the list.
  std::istringstream lines(seen);
  std::string line;
  int streams = 0;
  while (std::getline(lines, line)) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // "total 0"
    const std::string fd =
        line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    const std::string target = line.substr(arrow + 4);
    if (fd == "0" || fd == "1" || fd == "2") {
      ++streams;
      continue;
    }
    EXPECT_EQ(target.rfind("/proc/", 0), 0u) << line;
  }
  EXPECT_EQ(streams, 3) << seen;
}

TEST(ClientProcess, ATerminatedClientNobodyWaitsForIsKilledAndReapedWhenClosed) {
  TempDir dir;
  auto p = Start(Script(dir, "stubborn",
                        "echo $$ > " + dir.path() +
                            "self.pid\ntrap '' TERM\necho ready\n"
                            "while :; do sleep 1; done\n"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitForOutput(*p, "ready"));
  pid_t self = ReadPid(dir, "self.pid");
  ASSERT_GT(self, 0);
  p->Terminate(0);
  p.reset();
  // Reaped by us: not even a zombie is left.
  EXPECT_EQ(kill(self, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ClientProcess, AClientThatEndedOnItsOwnKeepsItsOwnCode) {
  TempDir dir;
  auto p = Start(Script(dir, "quits", "exit 3\n"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitExited(*p));
  p->Terminate(255);
  EXPECT_EQ(p->ExitCode(), 3u);
  EXPECT_EQ(p->Wait(0), WaitResult::Exited);
}

// CPU time of the calling thread, in milliseconds.
long ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
}

TEST(ClientProcess, AWaitThatWatchesTheOutputEndsWhenThePromptComes) {
  TempDir dir;
  auto p = Start(Script(dir, "asks", "sleep 0.2\nprintf 'password: '\nexec sleep 1000\n"));
  ASSERT_TRUE(p);
  // Far longer than the prompt takes: a wait that does not watch the output runs it out.
  EXPECT_EQ(p->WaitOutputOrExit(60000), WaitResult::Output);
  EXPECT_EQ(p->BytesAvailable(), 10u);
  // The plain wait still waits for the end of the client only.
  EXPECT_EQ(p->Wait(50), WaitResult::Timeout);
  // Output still unread ends the next watching wait at once.
  EXPECT_EQ(p->WaitOutputOrExit(60000), WaitResult::Output);
  p->Terminate(0);
  ASSERT_TRUE(WaitExited(*p));
}

TEST(ClientProcess, AClientThatClosedItsOutputIsWaitedForWithoutSpinning) {
  TempDir dir;
  auto p = Start(Script(dir, "mute", "exec >&- 2>&-\nsleep 2\nexit 4\n"));
  ASSERT_TRUE(p);
  const long before = ThreadCpuMs();
  WaitResult r = WaitResult::Output;
  for (int i = 0; i < 5 && r != WaitResult::Exited; ++i) r = p->WaitOutputOrExit(20000);
  EXPECT_EQ(r, WaitResult::Exited);
  EXPECT_EQ(p->ExitCode(), 4u);
  // A wait that woke for the closed pipe again and again would burn its share of a core for
  // the two seconds (a quarter of one on a loaded machine); a sleeping one costs almost nothing.
  EXPECT_LT(ThreadCpuMs() - before, 50);
}

TEST(ClientProcess, AWaitWithoutATimeLimitEndsOnOutputOnTheEndAndOnAStubbornStop) {
  TempDir dir;
  auto p = Start(
      Script(dir, "settled", "trap '' TERM\nsleep 0.2\necho line\nwhile :; do sleep 1; done\n"));
  ASSERT_TRUE(p);
  // On a thread of its own, so that a wait that never ends fails the test instead of
  // holding it.
  auto settled = [&] { return std::async(std::launch::async, [&] { return p->WaitSettled(50); }); };
  auto first = settled();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get(), WaitResult::Output);
  char buf[16];
  EXPECT_EQ(p->Read(buf, sizeof buf), 5);
  // Longer than a poll: nothing but the client's end (or output) ends this wait. The stop
  // comes while it waits; the client ignores it and is killed when the grace is over.
  auto second = settled();
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  p->Terminate(255);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(second.get(), WaitResult::Exited);
  EXPECT_EQ(p->ExitCode(), 255u);
}

}  // namespace
}  // namespace qm::test

// One program per profile: a second quillmarsh-headless on a profile that one already keeps
// says so and exits 3 without launching a client, and the profile is free again once the
// first has gone. (The tray program against the headless one: tests/gui.)
#include <gtest/gtest.h>
#include <signal.h>

#include "app/instance_lock.h"
#include "support/one_profile.h"

namespace qm::test {
namespace {

TEST(HeadlessOnePerProfile, ASecondProgramOnTheProfileIsRefusedWithoutLaunchingAClient) {
  ProfileHome p;
  ASSERT_EQ(p.StorePassword(QM_PASSWD_BIN), 0);
  const std::string lock_path = app::InstanceLockPath(p.home, "work-");
  Started first;
  first.pid =
      Spawn({QM_HEADLESS_BIN, "work"}, p.tmp.path() + "out1", p.tmp.path() + "err1", {p.Env()});
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return p.Launches() == 1; }, 15000)) << p.tmp.Read("out1");
  EXPECT_EQ(FlockHolder(lock_path), first.pid);

  // The profile name is taken in small letters: "WORK" is the same profile.
  for (const std::string name : {"work", "WORK"}) {
    SCOPED_TRACE(name);
    Started second;
    second.pid =
        Spawn({QM_HEADLESS_BIN, name}, p.tmp.path() + "out2", p.tmp.path() + "err2", {p.Env()});
    ASSERT_GT(second.pid, 0);
    const auto status = WaitExit(second.pid, 15000);
    ASSERT_TRUE(status.has_value()) << "the second program keeps running";
    second.pid = -1;
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
    EXPECT_EQ(p.tmp.Read("err2"),
              "quillmarsh-headless: Quillmarsh is already running for the profile \"work\"\n");
    EXPECT_EQ(p.tmp.Read("out2"), "");
    EXPECT_EQ(p.Launches(), 1);
  }
  EXPECT_EQ(FlockHolder(lock_path), first.pid);

  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  const auto status = WaitExit(first.pid, 15000);
  ASSERT_TRUE(status.has_value());
  first.pid = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  // Free again: the next program on the profile keeps it.
  Started third;
  third.pid =
      Spawn({QM_HEADLESS_BIN, "work"}, p.tmp.path() + "out3", p.tmp.path() + "err3", {p.Env()});
  ASSERT_GT(third.pid, 0);
  EXPECT_TRUE(WaitUntil([&] { return p.Launches() == 2; }, 15000)) << p.tmp.Read("err3");
  KillWithChildren(third.pid);
  third.pid = -1;
}

}  // namespace
}  // namespace qm::test

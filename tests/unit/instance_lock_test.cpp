// One program per profile: the lock file beside the profile's settings.
#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fakes.h"

namespace qm::test {
namespace {

using app::InstanceLock;

TEST(InstanceLock, PathFollowsTheProfilePrefix) {
  EXPECT_EQ(app::InstanceLockPath("/opt/q/", ""), "/opt/q/quillmarsh.lock");
  EXPECT_EQ(app::InstanceLockPath("/opt/q/", "work-"), "/opt/q/work-quillmarsh.lock");
}

// A refusal must be tied to the holder, not to the process. A lock owned by the process as a
// whole, such as a POSIX fcntl record lock, would let the second Acquire succeed here.
TEST(InstanceLock, SecondHolderOfTheSameProfileIsRefusedUntilTheFirstLetsGo) {
  TempDir dir;
  const std::string path = app::InstanceLockPath(dir.path(), "work-");
  InstanceLock::Status status;
  auto first = InstanceLock::Acquire(path, &status);
  ASSERT_TRUE(first);
  EXPECT_EQ(status, InstanceLock::Status::Held);

  EXPECT_FALSE(InstanceLock::Acquire(path, &status));
  EXPECT_EQ(status, InstanceLock::Status::HeldElsewhere);
  // Another profile is another program.
  EXPECT_TRUE(InstanceLock::Acquire(app::InstanceLockPath(dir.path(), ""), &status));

  // The refused attempt must not have disturbed the first lock. Dropping the holder is all it
  // takes to free the path for the next Acquire.
  first.reset();
  EXPECT_TRUE(InstanceLock::Acquire(path, &status));
  EXPECT_EQ(status, InstanceLock::Status::Held);
}

TEST(InstanceLock, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  TempDir dir;
  const std::string path = app::InstanceLockPath(dir.path(), "");
  InstanceLock::Status status;
  auto held = InstanceLock::Acquire(path, &status);
  ASSERT_TRUE(held);
  pid_t child = fork();
  // The child reports through its exit code. _exit skips destructors and exit handlers, so the
  // child's copies of held and dir are not torn down and the remaining tests do not run twice.
  if (child == 0) {
    InstanceLock::Status s;
    auto other = InstanceLock::Acquire(path, &s);
    _exit(!other && s == InstanceLock::Status::HeldElsewhere ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

TEST(InstanceLock, UnopenableFileLocksNothing) {
  InstanceLock::Status status;
  EXPECT_FALSE(InstanceLock::Acquire("/nonexistent-dir/quillmarsh.lock", &status));
  EXPECT_EQ(status, InstanceLock::Status::Unavailable);
}

TEST(ProfileLock, FollowsASwitchOfProfileAndLetsTheOldOneGo) {
  TempDir dir;
  app::ProfileLock first(dir.path()), second(dir.path());
  EXPECT_EQ(first.Follow("work-"), InstanceLock::Status::Held);
  EXPECT_EQ(second.Follow("work-"), InstanceLock::Status::HeldElsewhere);
  // The same profile again keeps the lock it has.
  EXPECT_EQ(first.Follow("work-"), InstanceLock::Status::Held);
  // Moving to "" frees "work-", which is why the second holder gets it two lines below. The second
  // then asks for "", loses "work-" in doing so and is refused.
  EXPECT_EQ(first.Follow(""), InstanceLock::Status::Held);
  EXPECT_EQ(first.prefix(), "");
  EXPECT_EQ(second.Follow("work-"), InstanceLock::Status::Held);
  EXPECT_EQ(second.Follow(""), InstanceLock::Status::HeldElsewhere);
  // Having given up "work-" on the way, the second program holds nothing now.
  EXPECT_EQ(first.Follow("work-"), InstanceLock::Status::Held);
}

}  // namespace
}  // namespace qm::test

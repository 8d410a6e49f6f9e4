// The tray program and the headless one on the same profile, in either order: the second
// says that Quillmarsh already runs for the profile and exits 3, and launches no client.
#include <gtest/gtest.h>
#include <signal.h>

#include "app/instance_lock.h"
#include "support/one_profile.h"

namespace qm::test {
namespace {

struct Order {
  const char* first;
  const char* second;
  const char* second_name;  // how the second one introduces itself on standard error
};

class OnePerProfile : public ::testing::TestWithParam<Order> {};

TEST_P(OnePerProfile, TheSecondProgramIsRefusedWithoutLaunchingAClient) {
  const Order order = GetParam();
  ProfileHome p;
  ASSERT_EQ(p.StorePassword(QM_PASSWD_BIN), 0);
  const std::vector<std::string> env = {p.Env(), "QT_QPA_PLATFORM=offscreen",
                                        "XDG_RUNTIME_DIR=" + p.tmp.path()};
  const std::string lock_path = app::InstanceLockPath(p.home, "work-");
  // The tray program does not connect by itself (no AutoStart), the headless one does.
  const bool first_connects = std::string(order.first) == QM_HEADLESS_BIN;
  Started first;
  first.pid = Spawn({order.first, "work"}, p.tmp.path() + "out1", p.tmp.path() + "err1", env);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return FlockHolder(lock_path) == first.pid; }, 20000))
      << p.tmp.Read("err1");
  if (first_connects) {
    ASSERT_TRUE(WaitUntil([&] { return p.Launches() == 1; }, 15000));
  }
  const int launched = p.Launches();

  Started second;
  second.pid = Spawn({order.second, "work"}, p.tmp.path() + "out2", p.tmp.path() + "err2", env);
  ASSERT_GT(second.pid, 0);
  const auto status = WaitExit(second.pid, 20000);
  ASSERT_TRUE(status.has_value()) << "the second program keeps running";
  second.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_TRUE(Has(p.tmp.Read("err2"), std::string(order.second_name) +
                                          ": Quillmarsh is already running for the profile "
                                          "\"work\"\n"))
      << p.tmp.Read("err2");
  EXPECT_EQ(p.Launches(), launched);
  EXPECT_EQ(FlockHolder(lock_path), first.pid);
  KillWithChildren(first.pid);
  first.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, OnePerProfile,
                         ::testing::Values(Order{QM_TRAY_BIN, QM_HEADLESS_BIN,
                                                 "quillmarsh-headless"},
                                           Order{QM_HEADLESS_BIN, QM_TRAY_BIN, "quillmarsh"}));

}  // namespace
}  // namespace qm::test

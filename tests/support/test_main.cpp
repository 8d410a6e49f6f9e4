#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  // Answers written to a client that has just ended must not end the test run.
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

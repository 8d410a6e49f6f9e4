// The GUI tests run without a display unless one is chosen: offscreen by default.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}

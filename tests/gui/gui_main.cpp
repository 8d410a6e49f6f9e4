// The GUI tests run without a display unless one is chosen: offscreen by default, on two
// screens, a large primary one and a small one to its right.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string config;
  if (!getenv("QT_QPA_PLATFORM")) {
    char path[] = "/tmp/qm-gui-screens-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      const char json[] =
          R"({"screens": [)"
          R"({"name": "Large", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96},)"
          R"({"name": "Small", "x": 1920, "y": 0, "width": 800, "height": 600, "logicalDpi": 96})"
          R"(]})";
      if (write(fd, json, sizeof json - 1) == static_cast<ssize_t>(sizeof json - 1)) config = path;
      close(fd);
    }
    const std::string platform = config.empty() ? "offscreen" : "offscreen:configfile=" + config;
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  int result;
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    result = RUN_ALL_TESTS();
  }
  if (!config.empty()) unlink(config.c_str());
  return result;
}

// A whole program on fakes: the window model, a scripted client, a fake clock and a plain
// event loop on the test's thread, with helpers to run a session to its end.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dispatcher.h"
#include "support/fakes.h"
#include "support/status_queries.h"
#include "ui/form.h"

namespace qm::test {

// The desktop and the clock can be swapped for ones a test needs (a desktop whose boxes let
// events run, a clock whose sleeps also yield).
template <typename DesktopT = ScriptedDesktop, typename ClockT = FakeClock>
struct BasicHarness : StatusQueries<BasicHarness<DesktopT, ClockT>> {
  ClockT clock;
  platform::LoopDispatcher dispatcher{clock};
  DesktopT desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  FakeNetworkWatch network;
  FakeSecretStore secrets;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path(), &network, &secrets}};

  explicit BasicHarness(std::vector<std::string> args = {}) {
    form.FormCreate(args);
    auto& c = form.controls();
    c["SSHServer"].SetText("srv");
    c["Username"].SetText("usr");
    c["DecPass"].SetText("Pw-123");
    // No probing unless a test asks for it.
    c["EnableLoopPing"].SetChecked(false);
    c["EnableEchoPing"].SetChecked(false);
  }
  ~BasicHarness() { Stop(); }

  platform::Control& operator[](const char* name) { return form.controls()[name]; }
  const platform::LineList& Lines() { return form.controls()["StatusMemo"].Lines(); }
  bool RunUntil(const std::function<bool()>& pred, uint32_t ms = 10000) {
    return dispatcher.RunUntil(pred, ms);
  }
  void Connect() { form.connection().DoConnect(); }
  // For tests of the arguments alone: a local port that happens to be taken on this machine
  // (a fixture's relay) must not keep the client from its launch.
  void IgnoreHeldPorts() {
    form.connection_context().port_held = [](const std::string&, int) {
      return std::optional<platform::PortHolder>();
    };
  }
  bool WaitSessionEnd(uint32_t ms = 10000) {
    return RunUntil([this] { return !form.connection().WorkerExists(); }, ms);
  }
  void Stop() {
    if (form.connection().WorkerExists()) {
      form.connection().DoDisconnect();
      WaitSessionEnd();
    }
  }
};

using Harness = BasicHarness<>;

}  // namespace qm::test

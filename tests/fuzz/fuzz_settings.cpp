// The whole settings record through its file: whatever the settings file held before, a
// save followed by a read gives back every value the format holds (texts with their line
// breaks as blanks, without blanks or tabs at their ends, at most 2047 bytes), every check
// box, the tunnel lines, a password the stored form accepts, and the keys only a hand edit
// sets.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ini_value.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "settings/message_table.h"
#include "settings/scramble.h"
#include "settings/settings.h"
#include "settings/state.h"
#include "support/fakes.h"
#include "ui/main_window.h"

using qm::fuzz::AsRead;
using qm::fuzz::Show;
using qm::fuzz::Trim;
namespace settings = qm::settings;

namespace {

const char* const kTexts[] = {"SSHServer", "SSHPort",  "Username", "RetryDelay",
                              "SocksPort", "PingPort", "plinkargs"};
const char* const kChecks[] = {"ConnectOnStartup", "ReconnectOnFailure", "RetryForever",
                               "BeVerbose",        "UseCompression",     "EnableSocks",
                               "UseKeyfile",       "ConnectionFilter",   "EnableEchoPing",
                               "EnableLoopPing",   "ConfirmClose",       "Notifications"};

struct Window {
  qm::platform::Controls c;
  settings::MessageTable m;
  settings::ProgramState st;
  settings::SettingsContext ctx{c, m, st};
  explicit Window(const std::string& dir, const std::string& prefix) {
    qm::ui::CreateMainWindowControls(c);
    qm::ui::InstallWindowRules(c, m);
    m.SetBuiltIn();
    st.AppDir = dir;
    st.ProfilePrefix = prefix;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qm::test::TempDir dir;
  FuzzedDataProvider in(data, size);
  const std::string prefix = in.ConsumeBool() ? "" : "work-";
  for (const char* f :
       {settings::kSettingsFile, settings::kLocalPortsFile, settings::kRemotePortsFile})
    std::remove((dir.path() + prefix + f).c_str());
  settings::Generator::Seed(in.ConsumeIntegral<uint32_t>());

  Window w(dir.path(), prefix);
  const std::string before = in.ConsumeRandomLengthString(600);
  if (!before.empty() &&
      !qm::platform::WriteFileAtomic(settings::SettingsPath(w.st), before, 0600, false))
    std::abort();
  settings::ReadINI(w.ctx);  // what a start would read, hand-edited keys included

  std::vector<std::string> texts;
  for (const char* t : kTexts) {
    texts.push_back(in.ConsumeBool() ? in.ConsumeRandomLengthString(20)
                                     : in.ConsumeRandomLengthString(2100));
    w.c[t].SetText(texts.back());
  }
  for (const char* k : kChecks) w.c[k].SetChecked(in.ConsumeBool());
  w.st.UseBlankPhrase = in.ConsumeBool();
  const std::string password = in.ConsumeRandomLengthString(300);
  w.c["DecPass"].SetText(password);
  w.c["LocalTunnels"].SetLines(qm::platform::SplitLines(in.ConsumeRandomLengthString(200)));
  w.c["RemoteTunnels"].SetLines(qm::platform::SplitLines(in.ConsumeRemainingBytesAsString()));

  const auto saved = settings::SaveINI(w.ctx);
  QM_FUZZ_CHECK(!saved.error, *saved.error);
  const bool stored = settings::CanStorePassword(password);
  QM_FUZZ_CHECK(saved.password_refused.has_value() == !stored, Show(password));

  Window r(dir.path(), prefix);
  settings::ReadINI(r.ctx);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& got = r.c[kTexts[i]].Text();
    QM_FUZZ_CHECK(got == AsRead(texts[i]),
                  std::string(kTexts[i]) + ": saved " + Show(texts[i]) + ", read " + Show(got));
  }
  for (const char* k : kChecks)
    QM_FUZZ_CHECK(r.c[k].Checked() == w.c[k].Checked(),
                  std::string(k) + " read as " + (r.c[k].Checked() ? "set" : "clear"));
  QM_FUZZ_CHECK(r.st.UseBlankPhrase == w.st.UseBlankPhrase, "UseBlankPhrase");
  if (stored)
    QM_FUZZ_CHECK(r.c["DecPass"].Text() == password,
                  "saved " + Show(password) + ", read " + Show(r.c["DecPass"].Text()));
  QM_FUZZ_CHECK(r.c["LocalTunnels"].Lines() == w.c["LocalTunnels"].Lines(), "LocalTunnels");
  QM_FUZZ_CHECK(r.c["RemoteTunnels"].Lines() == w.c["RemoteTunnels"].Lines(), "RemoteTunnels");
  // Keys a save never writes keep what the hand put there (a save leaves those variables).
  QM_FUZZ_CHECK(r.st.Executable == w.st.Executable, Show(r.st.Executable));
  QM_FUZZ_CHECK(r.st.FullPathKeyfile == w.st.FullPathKeyfile, Show(r.st.FullPathKeyfile));
  QM_FUZZ_CHECK(r.st.LogFileName == w.st.LogFileName, Show(r.st.LogFileName));
  QM_FUZZ_CHECK(r.st.EchoPort == w.st.EchoPort, Show(r.st.EchoPort));
  QM_FUZZ_CHECK(r.st.BackScrollLines == w.st.BackScrollLines, "BackScrollLines");
  QM_FUZZ_CHECK(r.st.PingInterval == w.st.PingInterval, "PingInterval");
  QM_FUZZ_CHECK(r.st.ShowOnDoubleClick == w.st.ShowOnDoubleClick, "ShowOnDoubleClick");
  return 0;
}

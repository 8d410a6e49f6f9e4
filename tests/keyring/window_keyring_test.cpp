// The Settings tab's "Keep password in the keyring" box against a real keyring: run by
// keyring_env.sh, which starts gnome-keyring-daemon on a private session bus. The ctest
// entries pick the tests that fit their keyring: unlocked, locked (the test locks it), none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dispatcher.h"
#include "platform/secret_store.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/fakes.h"
#include "ui/form.h"

namespace qm::test {
namespace {

constexpr const char* kSecret = "Kr-Window-Secret-77";

// What `secret-tool lookup` prints for the default profile: another client of the service.
std::string SecretToolLookup() {
  std::string out;
  if (FILE* p = popen("secret-tool lookup application quillmarsh profile '' 2>/dev/null", "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct Window {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  // As the program without a window has it: a locked keyring is reported, not unlocked.
  std::unique_ptr<platform::SecretStore> keyring = platform::DesktopSecretStore(false);
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path(), nullptr, keyring.get()}};

  Window() {
    form.FormCreate({});
    auto& c = form.controls();
    c["SSHServer"].SetText("srv");
    c["Username"].SetText("usr");
    c["DecPass"].SetText(kSecret);
    EXPECT_FALSE(settings::SaveINI(form.settings_context()).error);
  }
  platform::Control& operator[](const char* name) { return form.controls()[name]; }
  std::string File() { return dir.Read("quillmarsh.ini"); }
  std::string Key(const char* key) {
    return settings::IniFile(dir.path() + "quillmarsh.ini").ReadString("Connection", key, "<none>");
  }
  const platform::LineList& Lines() { return form.controls()["StatusMemo"].Lines(); }
};

TEST(KeyringWindow, TheBoxMovesThePasswordIntoTheKeyringAndBackOut) {
  Window w;
  ASSERT_NE(w.Key("Password"), "");
  w["KeepInKeyring"].SetChecked(true);
  ASSERT_TRUE(w["KeepInKeyring"].Checked()) << w.Lines().back();
  EXPECT_EQ(SecretToolLookup(), kSecret);
  EXPECT_EQ(w.Key("PasswordStore"), "keyring");
  EXPECT_EQ(w.Key("Password"), "");
  EXPECT_EQ(w.File().find(kSecret), std::string::npos);
  EXPECT_EQ(w["DecPass"].Text(), "");
  for (const auto& line : w.Lines()) EXPECT_EQ(line.find(kSecret), std::string::npos);

  w["KeepInKeyring"].SetChecked(false);
  ASSERT_FALSE(w["KeepInKeyring"].Checked()) << w.Lines().back();
  EXPECT_EQ(SecretToolLookup(), "");
  EXPECT_EQ(w.keyring->Find("").found, platform::SecretStore::Found::No);
  EXPECT_EQ(w.Key("PasswordStore"), "file");
  EXPECT_EQ(w["DecPass"].Text(), kSecret);
  // The scrambled form alone gives it back.
  w["DecPass"].SetText("");
  settings::ReadINI(w.form.settings_context());
  EXPECT_EQ(w["DecPass"].Text(), kSecret);
}

TEST(KeyringWindow, ASessionStartTakesThePasswordFromTheKeyring) {
  Window w;
  w["KeepInKeyring"].SetChecked(true);
  ASSERT_EQ(w["DecPass"].Text(), "");
  FakeScript s;
  s.output_at_poll[1] = "usr@srv's password: ";
  s.exit_at_poll = 2;
  w.launcher.Add(s);
  w["EnableLoopPing"].SetChecked(false);
  w["EnableEchoPing"].SetChecked(false);
  w.form.connection().DoConnect();
  ASSERT_TRUE(w.dispatcher.RunUntil([&] { return !w.form.connection().WorkerExists(); }, 10000));
  EXPECT_TRUE(w.desktop.prompts.empty());
  EXPECT_EQ(w.launcher.Last()->Answers(), std::vector<std::string>{std::string(kSecret) + "\n"});
  EXPECT_EQ(w.File().find(kSecret), std::string::npos);
  w.keyring->Forget("");
}

// Needs the unlocked keyring of its own ctest entry: it leaves the collection locked.
TEST(KeyringWindowLocked, ALockedCollectionLosesNothingAndSaysSo) {
  Window w;
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
  const std::string before = w.File();
  const size_t lines = w.Lines().size();
  w["KeepInKeyring"].SetChecked(true);
  EXPECT_FALSE(w["KeepInKeyring"].Checked());
  EXPECT_EQ(w.File(), before);
  EXPECT_EQ(w["DecPass"].Text(), kSecret);
  ASSERT_EQ(w.Lines().size(), lines + 1);
  EXPECT_NE(w.Lines().back().find("locked"), std::string::npos) << w.Lines().back();
}

// Run with a session bus address that leads nowhere.
TEST(KeyringWindowNoService, NoServiceLosesNothingAndSaysSo) {
  Window w;
  const std::string before = w.File();
  const size_t lines = w.Lines().size();
  w["KeepInKeyring"].SetChecked(true);
  EXPECT_FALSE(w["KeepInKeyring"].Checked());
  EXPECT_EQ(w.File(), before);
  EXPECT_EQ(w["DecPass"].Text(), kSecret);
  ASSERT_EQ(w.Lines().size(), lines + 1);
  EXPECT_NE(w.Lines().back().find("no Secret Service"), std::string::npos) << w.Lines().back();
}

}  // namespace
}  // namespace qm::test

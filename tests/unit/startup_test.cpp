// Start-up: the profile from the command line, the caption it gives, the settings it reads,
// the texts the program carries (licence, version, homepage), the first-run rule, and
// "Connect on Startup" reaching the start of a session.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/carried_texts.h"
#include "platform/dispatcher.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "settings/message_table.h"
#include "settings/scramble.h"
#include "support/fakes.h"
#include "ui/form.h"

namespace qm::ui {
namespace {

// The result is an optional: no argument and several arguments both give nullopt, and several are
// neither joined nor cut to the first. A space inside one argument does not split it, so "Home
// Office" still names a profile.
TEST(ProfileArgumentTest, ExactlyOneArgumentNamesTheProfileLowerCased) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(app::ProfileArgument(Args{"WORK"}), "work");
  EXPECT_EQ(app::ProfileArgument(Args{"Home Office"}), "home office");
  // "default" is not mapped to the default profile here.
  EXPECT_EQ(app::ProfileArgument(Args{"Default"}), "default");
  EXPECT_EQ(app::ProfileArgument(Args{}), std::nullopt);
  EXPECT_EQ(app::ProfileArgument(Args{"work", "home"}), std::nullopt);
  EXPECT_EQ(app::ProfileArgument(Args{"a", "b", "c"}), std::nullopt);
}

// The word before the colon comes from the message table, so replacing entry 38 changes the next
// caption at once. The profile name is appended as given; lower-casing belongs to ProfileArgument.
TEST(ProfileArgumentTest, CaptionUsesEntry38) {
  settings::MessageTable m;
  m.SetBuiltIn();
  EXPECT_EQ(app::ProfileCaption(m, "work"), "Quillmarsh - Profile: work");
  ASSERT_TRUE(m.Set(38, "Profil"));
  EXPECT_EQ(app::ProfileCaption(m, "work"), "Quillmarsh - Profil: work");
}

// Members are built in declaration order and destroyed in reverse. The form is built from the five
// objects above it, so it must stay last: it is then created after them and gone before them.
class StartupTest : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so a worker can still use the dispatcher, clock and
  // launcher while it ends. It also covers a test that a failed ASSERT left early with its session
  // running. The wait has a limit, so a worker that does not end cannot block the run forever.
  ~StartupTest() override {
    if (form_.connection().WorkerExists()) {
      form_.connection().DoDisconnect();
      dispatcher_.RunUntil([this] { return !form_.connection().WorkerExists(); }, 5000);
    }
  }

  platform::Control& C(const std::string& name) { return form_.controls()[name]; }

  test::TempDir dir_;
  test::FakeClock clock_;
  platform::LoopDispatcher dispatcher_{clock_};
  test::ScriptedDesktop desktop_;
  test::FakeLauncher launcher_{&clock_};
  TForm1 form_{Platform{dispatcher_, clock_, desktop_, launcher_, dir_.path()}};
};

TEST_F(StartupTest, OneArgumentSelectsTheProfileAndItsCaption) {
  // Both files exist with different hosts, so a start that ignored the argument would show
  // default.example. Port 2222 differs from the default 22, which proves the port was read too.
  dir_.Write("quillmarsh.ini", "[Connection]\nHost=default.example\n");
  dir_.Write("work-quillmarsh.ini", "[Connection]\nHost=work.example\nPort=2222\n");
  form_.FormCreate({"WORK"});
  EXPECT_EQ(C("Form1").Caption(), "Quillmarsh - Profile: work");
  EXPECT_EQ(form_.state().BaseCaption, "Quillmarsh - Profile: work");
  EXPECT_EQ(form_.state().ProfilePrefix, "work-");
  EXPECT_EQ(C("SSHServer").Text(), "work.example");
  EXPECT_EQ(C("SSHPort").Text(), "2222");
}

TEST_F(StartupTest, NoneOrSeveralArgumentsMeanTheDefaultProfile) {
  dir_.Write("quillmarsh.ini", "[Connection]\nHost=default.example\n");
  dir_.Write("work-quillmarsh.ini", "[Connection]\nHost=work.example\n");
  // The second case puts a real profile first: a start that took the first of several arguments
  // would read work.example and fail.
  const std::vector<std::vector<std::string>> cases = {{}, {"work", "other"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    // Each case gets a new form and new fakes, so nothing the first start left in them can satisfy
    // the second. The settings directory is shared. The form again comes last, because it uses the
    // others.
    test::FakeClock clock;
    platform::LoopDispatcher dispatcher(clock);
    test::ScriptedDesktop desktop;
    test::FakeLauncher launcher(&clock);
    TForm1 form(Platform{dispatcher, clock, desktop, launcher, dir_.path()});
    form.FormCreate(args);
    EXPECT_EQ(form.controls()["Form1"].Caption(), "Quillmarsh");
    EXPECT_EQ(form.state().BaseCaption, "Quillmarsh");
    EXPECT_EQ(form.state().ProfilePrefix, "");
    EXPECT_EQ(form.controls()["SSHServer"].Text(), "default.example");
  }
}

TEST_F(StartupTest, ProgramStateStartsClean) {
  dir_.Write("quillmarsh.ini", "[Connection]\nHost=h\n");
  // The fields are first set to the opposite of what is expected, so the checks below show that
  // FormCreate resets them and does not merely leave their initial values alone.
  form_.state().AppDir = "/elsewhere/";
  form_.state().LogFileName = "/stale.log";
  form_.state().UseBlankPhrase = true;
  form_.state().ShuttingDown = true;
  form_.session().StopRequested = false;
  form_.FormCreate({});
  EXPECT_EQ(form_.state().AppDir, dir_.path());
  EXPECT_EQ(form_.state().LogFileName, "");
  EXPECT_FALSE(form_.state().UseBlankPhrase);
  EXPECT_FALSE(form_.state().ShuttingDown);
  EXPECT_TRUE(form_.session().StopRequested);
  EXPECT_TRUE(C("TrayIcon1").Visible());
  EXPECT_EQ(C("TrayIcon1").Tag(), 1);  // the idle picture
  EXPECT_EQ(form_.messages()[0], "Error");
  EXPECT_EQ(form_.messages()[61], "Missed too many pings, restarting");
  // Entries 57 to 60 are a gap in the built-in table. Checking 61 as well as the gap catches a
  // table whose later entries have moved up to fill it.
  for (int n = 57; n <= 60; ++n) EXPECT_EQ(form_.messages()[n], "") << "entry " << n;
}

TEST_F(StartupTest, FirstRunShowsTheSettingsTabWithTheLanguageListOpen) {
  // No settings file is written here, which is what makes this a first run.
  form_.FormCreate({"new-profile"});
  EXPECT_TRUE(C("Form1").Visible());
  EXPECT_EQ(C("PageControl1").Tag(), 1);
  // The menu caption names what a click would do next, so it is the reverse of the window's state:
  // "Hide" while visible, "Show" while hidden.
  EXPECT_EQ(C("Show1").Caption(), "Hide");
  EXPECT_TRUE(form_.state().LanguageFile.empty());
  EXPECT_TRUE(C("ComboBox1").Checked());
  // A new profile reads as defaults.
  EXPECT_EQ(C("SSHPort").Text(), "22");
  EXPECT_TRUE(C("EnableLoopPing").Checked());
}

TEST_F(StartupTest, ConfiguredServerKeepsTheWindowHidden) {
  // A host alone counts as configured; no user name or password is needed to keep the window
  // hidden.
  dir_.Write("quillmarsh.ini", "[Connection]\nHost=ssh.example.org\n");
  form_.FormCreate({});
  EXPECT_FALSE(C("Form1").Visible());
  EXPECT_EQ(C("Show1").Caption(), "Show");
  EXPECT_EQ(C("PageControl1").Tag(), 0);
  EXPECT_FALSE(C("ComboBox1").Checked());
}

// The licence text lives in the repository's LICENSE; the program carries it enciphered.
std::string RepositoryLicense() {
  // Three steps up from this source file: tests/unit, then tests, then the repository root. Moving
  // this file to another depth means changing the number of steps.
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  // Binary mode keeps the line ends as stored. If the file cannot be opened, the result is an
  // empty string, so a caller should check for that before comparing.
  std::ifstream in(root / "LICENSE", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(StartupTest, LicenceMemoHoldsTheLicenseFile) {
  const std::string license = RepositoryLicense();
  ASSERT_FALSE(license.empty()) << "LICENSE not found beside " << __FILE__;
  form_.FormCreate({});
  EXPECT_EQ(C("licmemo").Lines(), platform::SplitLines(license));
  EXPECT_TRUE(platform::Contains(C("licmemo").Text(), "Permission is hereby granted"));
}

TEST(CarriedTextsTest, LicenceIsTwentyThreeDoublyEncipheredPiecesThreeEmpty) {
  int empty = 0;
  std::u16string text;
  for (const app::LicensePiece& p : app::kLicensePieces) {
    const std::string digits = p.digits;
    SCOPED_TRACE(digits.substr(0, 30));
    // The limit of 720 digits is 240 groups of three. The remainder check below makes sure no
    // group is cut in two at the end of a piece.
    EXPECT_LE(digits.size(), 720u);
    EXPECT_EQ(digits.size() % 3, 0u);
    if (digits.empty()) {
      ++empty;
      EXPECT_EQ(p.key1, 0);
      EXPECT_EQ(p.key2, 0);
    }
    // The order is fixed: key1 undoes the outer layer, and its result is the input for key2.
    // Pieces are joined as UTF-16 and converted once after the loop, so a surrogate pair split
    // between two pieces would still convert correctly.
    text += settings::DecodeSecret(
        settings::DecodeSecret(std::u16string(digits.begin(), digits.end()), p.key1), p.key2);
  }
  EXPECT_EQ(empty, 3);
  // Deciphered by hand the pieces give the licence, with paragraph breaks as LF CR LF CR LF CR.
  const std::string shown =
      platform::ReplaceAll(platform::Utf16ToUtf8(text), "\n\r\n\r\n\r", "\n\n");
  EXPECT_EQ(platform::SplitLines(shown), platform::SplitLines(RepositoryLicense()));
}

// The version and the homepage the build was configured with (tests/CMakeLists.txt hands
// them over), so the carried texts are checked against their source, not against themselves.
const std::string kConfiguredVersion = QM_PROJECT_VERSION;
const std::string kConfiguredHomepage = QM_HOMEPAGE;

TEST(CarriedTextsTest, VersionAndHomepageAreStoredScrambled) {
  const std::u16string version = app::kVersionScrambled;
  const std::u16string home = app::kHomepageScrambled;
  EXPECT_EQ(app::VersionText(), kConfiguredVersion);
  EXPECT_EQ(app::HomepageAddress(), kConfiguredHomepage);
  // Stored scrambled: each code unit XORed with its 1-based position.
  ASSERT_EQ(version.size(), kConfiguredVersion.size());
  // The position makes equal characters differ: '0' (48) is stored as 49 in first place and as 50
  // in second. The size check above keeps the index within both strings.
  for (size_t i = 0; i < version.size(); ++i)
    EXPECT_EQ(version[i], static_cast<char16_t>(kConfiguredVersion[i] ^ (i + 1))) << "at " << i;
  ASSERT_EQ(home.size(), kConfiguredHomepage.size());
  for (size_t i = 0; i < home.size(); ++i)
    EXPECT_EQ(home[i], static_cast<char16_t>(kConfiguredHomepage[i] ^ (i + 1))) << "at " << i;
}

TEST_F(StartupTest, AboutTabShowsVersionAndHomepage) {
  form_.FormCreate({});
  EXPECT_EQ(C("Label3").Caption(), kConfiguredVersion + " (64 bit build)");
  EXPECT_EQ(C("Label5").Hint(), "Click here to visit " + kConfiguredHomepage);
  EXPECT_EQ(C("Label5").Caption(),
            "Visit the homepage of Quillmarsh (" + kConfiguredHomepage + ")");
}

// A clock whose high-resolution counter reads a given value; everything else is the fake.
class SeedClock : public test::FakeClock {
 public:
  explicit SeedClock(uint32_t seed) : seed_(seed) {}
  // Gives the same value on every call, so two starts on one SeedClock begin from the same seed.
  uint32_t HighResolutionSeed() override { return seed_; }

 private:
  uint32_t seed_;
};

// One program start on `clock` in a fresh directory whose settings file holds a stored
// password: start-up, then the Save button. Returns the two salts the save stored.
std::pair<std::string, std::string> SaltsOfOneStart(platform::Clock& clock) {
  // A directory per start keeps the salts saved by one start from being read by the next.
  test::TempDir dir;
  dir.Write("quillmarsh.ini",
            "[Connection]\nHost=ssh.example.org\nPasswordSalt1=1000\nPasswordSalt2=2000\n"
            "Password=" +
                settings::EncodePassword("secret", 1000, 2000) + "\n");
  platform::LoopDispatcher dispatcher(clock);
  test::ScriptedDesktop desktop;
  test::FakeLauncher launcher;
  TForm1 form(Platform{dispatcher, clock, desktop, launcher, dir.path()});
  form.FormCreate({});
  // Shows that the stored password really was decoded before the save, which is the situation the
  // seed tests depend on.
  EXPECT_EQ(form.controls()["DecPass"].Text(), "secret");
  form.controls()["SaveHide"].Click();
  EXPECT_TRUE(desktop.boxes.empty());
  const std::string path = dir.path() + "quillmarsh.ini";
  // Opened after the click, so it reads what the save wrote to disk and not the salts 1000 and
  // 2000 from the setup.
  const settings::IniFile ini(path);
  const std::string salt1 = ini.ReadString("Connection", "PasswordSalt1", "");
  const std::string salt2 = ini.ReadString("Connection", "PasswordSalt2", "");
  // The new salts must also decode the newly saved password; fresh salts beside a password encoded
  // with the old ones would fail here. A missing salt reads as 0.
  EXPECT_EQ(
      settings::DecodePassword(ini.ReadString("Connection", "Password", ""),
                               platform::ParseIntOr(salt1, 0), platform::ParseIntOr(salt2, 0)),
      "secret");
  return {salt1, salt2};
}

TEST(StartupSeedTest, TheClockSeedsTheSaltsOfTheFirstSave) {
  // Start-up decodes the stored password and the licence; neither may take the place of
  // the clock's seed, or every start would store the same salts.
  SeedClock one(1), two(2);
  const auto first = SaltsOfOneStart(one);
  // Runs in the same process after the first start, so equal salts also show that random state
  // left by one start does not carry into the next.
  const auto again = SaltsOfOneStart(one);
  const auto second = SaltsOfOneStart(two);
  EXPECT_EQ(first, again);  // the salts come from the seed alone
  // The salts are compared one by one, because unequal pairs could still share one salt.
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.second, second.second);
}

TEST(StartupSeedTest, TwoStartsOnTheSystemClockSaveDifferentSalts) {
  platform::SystemClock clock;
  const auto first = SaltsOfOneStart(clock);
  const auto second = SaltsOfOneStart(clock);
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.second, second.second);
}

TEST_F(StartupTest, ConnectOnStartupWithoutServerShowsTheWindowAndStartsASession) {
  dir_.Write("quillmarsh.ini", "[Connection]\nAutoStart=1\n");
  // Queued before start-up, since the session asks for the password that the settings file lacks.
  desktop_.prompt_answers.push_back({true, "typed password"});
  form_.FormCreate({});
  form_.AfterCreate();
  EXPECT_TRUE(C("Form1").Visible());
  EXPECT_TRUE(form_.connection().WorkerExists());
  // The launch happens while the dispatcher runs, not inside AfterCreate's checks, so the test has
  // to pump events until it is seen.
  ASSERT_TRUE(dispatcher_.RunUntil([this] { return launcher_.Launches() == 1; }, 5000));
  EXPECT_EQ(desktop_.prompts.size(), 1u);

  form_.connection().DoDisconnect();
  ASSERT_TRUE(dispatcher_.RunUntil([this] { return !form_.connection().WorkerExists(); }, 5000));
  // Checked once the worker is gone: the disconnect must not have led to another launch.
  EXPECT_EQ(launcher_.Launches(), 1);
}

TEST_F(StartupTest, WithoutConnectOnStartupNoSessionStarts) {
  // The host is set, so AutoStart=0 is what holds the session back, not a missing server.
  dir_.Write("quillmarsh.ini", "[Connection]\nHost=ssh.example.org\nAutoStart=0\n");
  form_.FormCreate({});
  form_.AfterCreate();
  EXPECT_FALSE(form_.connection().WorkerExists());
  // Gives a start that was merely queued the chance to run before the launches are counted.
  dispatcher_.ProcessEvents();
  EXPECT_EQ(launcher_.Launches(), 0);
  EXPECT_TRUE(desktop_.prompts.empty());
}

}  // namespace
}  // namespace qm::ui

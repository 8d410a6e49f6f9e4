// ReadINI and SaveINI against real files in a temporary program directory: defaults, value
// forms, the ping boxes' exclusion, the stored password, keys only a person writes, the
// order and place of new keys, file modes, and what a failed write leaves behind.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "settings/message_table.h"
#include "settings/scramble.h"
#include "settings/state.h"
#include "support/fakes.h"
#include "ui/main_window.h"

namespace qm::settings {
namespace {

using platform::SplitLines;

// One program instance's view of the settings: the window's controls, the message table and
// the program state. A second Window on the same directory stands for another run (or
// another build) reading what the first one wrote.
struct Window {
  // The controls have to exist before the rules that tie them together are installed. Nothing is
  // read here, so a test can set a field or a message first and then see what a read does to it.
  explicit Window(const std::string& app_dir, const std::string& prefix = "") {
    ui::CreateMainWindowControls(c);
    ui::InstallWindowRules(c, m);
    m.SetBuiltIn();
    st.AppDir = app_dir;
    st.ProfilePrefix = prefix;
  }
  void Read() { ReadINI(ctx); }
  SaveResult Save() { return SaveINI(ctx); }
  platform::Control& operator[](const std::string& name) { return c[name]; }

  platform::Controls c;
  MessageTable m;
  ProgramState st;
  // Refers to the three members above, so what ReadINI changes is visible in c and st. A copied or
  // moved Window would still refer to the old object's members, so the tests build each one in
  // place.
  SettingsContext ctx{c, m, st};
};

// Lowers the file size limit for the current process: writes that would make a file larger
// fail with EFBIG. Unlike permission bits this also stops root, under which the tests may run.
class FileSizeLimit {
 public:
  // Takes effect for the whole process until the object is destroyed, so its scope should hold
  // just the save under test; test output redirected to a file falls under the limit too.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // the failing write reports EFBIG instead
    // Starts from the old limits and lowers just the soft one. The hard limit stays, so an
    // unprivileged process may raise the soft limit again in the destructor.
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // The limit goes back first. While it is in force, the default action of SIGXFSZ would end the
  // process at the first write that is too long.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  // False if the limit could not be set. A test has to check it, since the save would then succeed
  // and the test would fail for the wrong reason.
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

class SettingsTest : public ::testing::Test {
 protected:
  // Runs before each test, so the generator yields the same sequence whichever tests ran before
  // and a failure can be repeated.
  SettingsTest() { Generator::Seed(12345); }

  // The directory path ends with a slash, so names are appended to it directly.
  std::string IniPath() const { return dir_.path() + "quillmarsh.ini"; }
  std::string WriteIni(const std::string& body) { return dir_.Write("quillmarsh.ini", body); }
  // Opens the file anew on each call, so it sees what is on disk and not what a Window holds. The
  // fallback text tells a missing key from one that is stored empty.
  std::string Stored(const std::string& key) {
    return IniFile(IniPath()).ReadString("Connection", key, "<missing>");
  }
  // Names of the keys of the file, in file order.
  std::vector<std::string> KeysInFile() {
    // A key is the text before the first equals sign; section headings and blank lines have none
    // and are skipped.
    std::vector<std::string> keys;
    for (const auto& line : SplitLines(dir_.Read("quillmarsh.ini")))
      if (auto eq = line.find('='); eq != std::string::npos) keys.push_back(line.substr(0, eq));
    return keys;
  }
  // Sorted because a directory is listed in no fixed order. Comparing the complete list also
  // catches a temporary file that a failed save leaves behind.
  std::vector<std::string> FileNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

// A file in which every key differs from its default.
const char* const kEverythingSet =
    "[Connection]\n"
    "Host=ssh.example.org\n"
    "Port=2222\n"
    "Username=alice\n"
    "RetryDelay=30\n"
    "AutoStart=1\n"
    "RetryForever=1\n"
    "Reconnect=1\n"
    "Verbose=1\n"
    "Compression=1\n"
    "UseSOCKS=1\n"
    "UseKeyfile=1\n"
    "ConnectionFilter=1\n"
    "EnableEchoPing=1\n"
    "EnableLoopPing=0\n"
    "ConfirmClose=0\n"
    "UseBlankPhrase=1\n"
    "DisableNotifications=1\n"
    "ShowOnDoubleClick=0\n"
    "SOCKSPort=1080\n"
    "PINGPort=50000\n"
    "Executable=/opt/putty/bin/plink\n"
    "ExecArguments=-N -ssh -2 -A\n"
    "FullPathKeyfile=/home/alice/.ssh/work.ppk\n"
    "FullPathLogfile=/var/log/quillmarsh.log\n"
    "BackScrollLines=50\n"
    "EchoPort=7007\n"
    "PingInterval=20000\n";

// Because no value in the file equals its default, a key that is not read, or is read into the
// wrong place, shows up as a wrong value.
TEST_F(SettingsTest, EverySettingReadsIntoItsControlOrVariable) {
  WriteIni(kEverythingSet);
  Window w(dir_.path());
  w.Read();
  EXPECT_EQ(w["SSHServer"].Text(), "ssh.example.org");
  EXPECT_EQ(w["SSHPort"].Text(), "2222");
  EXPECT_EQ(w["Username"].Text(), "alice");
  EXPECT_EQ(w["RetryDelay"].Text(), "30");
  EXPECT_EQ(w["SocksPort"].Text(), "1080");
  EXPECT_EQ(w["PingPort"].Text(), "50000");
  EXPECT_EQ(w["plinkargs"].Text(), "-N -ssh -2 -A");
  for (const char* box :
       {"ConnectOnStartup", "RetryForever", "ReconnectOnFailure", "BeVerbose", "UseCompression",
        "EnableSocks", "UseKeyfile", "ConnectionFilter", "EnableEchoPing", "Notifications"}) {
    SCOPED_TRACE(box);
    EXPECT_TRUE(w[box].Checked());
  }
  // The loopback key has to be 0 in the file: when both ping keys are set, loopback wins and the
  // echo box would be cleared.
  EXPECT_FALSE(w["EnableLoopPing"].Checked());
  EXPECT_FALSE(w["ConfirmClose"].Checked());
  EXPECT_TRUE(w.st.UseBlankPhrase);
  EXPECT_FALSE(w.st.ShowOnDoubleClick);
  EXPECT_EQ(w.st.Executable, "/opt/putty/bin/plink");
  EXPECT_EQ(w.st.FullPathKeyfile, "/home/alice/.ssh/work.ppk");
  EXPECT_EQ(w.st.LogFileName, "/var/log/quillmarsh.log");
  EXPECT_EQ(w.st.BackScrollLines, 50);
  EXPECT_EQ(w.st.EchoPort, "7007");
  EXPECT_EQ(w.st.PingInterval, 20000);
  // The dependent controls follow their boxes.
  EXPECT_TRUE(w["RetryForever"].Enabled());
  EXPECT_TRUE(w["ConnectionFilter"].Enabled());
  EXPECT_TRUE(w["SocksPort"].Enabled());
  EXPECT_TRUE(w["PortLabel"].Enabled());
  // The label follows the UseKeyfile box: the same field holds a key's passphrase when the box is
  // ticked and a password otherwise.
  EXPECT_EQ(w["PassLabel"].Caption(), "Passphrase:");
}

TEST_F(SettingsTest, ProfileWithoutAFileReadsAsDefaults) {
  // First load a profile where everything differs, then one without a file: every value
  // must be set back, not merely left alone.
  WriteIni(kEverythingSet);
  // One window serves both reads. With a second window the controls would start out fresh and
  // values merely left alone would go unnoticed.
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText("typed before");
  std::filesystem::remove(IniPath());
  w.Read();

  EXPECT_EQ(w["SSHServer"].Text(), "");
  EXPECT_EQ(w["Username"].Text(), "");
  // The exception to the reset: without a stored password the field is left alone, so a password
  // typed by the user survives the load.
  EXPECT_EQ(w["DecPass"].Text(), "typed before");
  EXPECT_EQ(w["SSHPort"].Text(), "22");
  EXPECT_EQ(w["RetryDelay"].Text(), "10");
  EXPECT_EQ(w["SocksPort"].Text(), "7070");
  EXPECT_EQ(w["PingPort"].Text(), "64000");
  EXPECT_EQ(w["plinkargs"].Text(), "-N -ssh -2");
  EXPECT_TRUE(w["ConfirmClose"].Checked());
  EXPECT_TRUE(w["EnableLoopPing"].Checked());
  EXPECT_FALSE(w["EnableEchoPing"].Checked());
  for (const char* box :
       {"ConnectOnStartup", "RetryForever", "ReconnectOnFailure", "BeVerbose", "UseCompression",
        "EnableSocks", "UseKeyfile", "ConnectionFilter", "Notifications"}) {
    SCOPED_TRACE(box);
    EXPECT_FALSE(w[box].Checked());
  }
  EXPECT_FALSE(w.st.UseBlankPhrase);
  EXPECT_TRUE(w.st.ShowOnDoubleClick);
  EXPECT_EQ(w.st.BackScrollLines, 200);
  EXPECT_EQ(w.st.EchoPort, "7");
  EXPECT_EQ(w.st.PingInterval, 10000);
  EXPECT_EQ(w.st.LogFileName, "");
  EXPECT_EQ(w.st.Executable, "");
  EXPECT_EQ(w.st.FullPathKeyfile, "");
  // Each of these is usable just while its box is ticked, and the read has cleared those boxes, so
  // the enabled state must be set back along with the values.
  EXPECT_FALSE(w["RetryForever"].Enabled());
  EXPECT_FALSE(w["ConnectionFilter"].Enabled());
  EXPECT_FALSE(w["SocksPort"].Enabled());
  EXPECT_FALSE(w["PortLabel"].Enabled());
  EXPECT_EQ(w["PassLabel"].Caption(), "Password:");
}

TEST_F(SettingsTest, FreshWindowWithoutAFileReadsAsDefaults) {
  Window w(dir_.path());
  w.Read();
  EXPECT_EQ(w["SSHPort"].Text(), "22");
  EXPECT_EQ(w["PingPort"].Text(), "64000");
  EXPECT_TRUE(w["ConfirmClose"].Checked());
  EXPECT_TRUE(w["EnableLoopPing"].Checked());
  EXPECT_FALSE(w["EnableEchoPing"].Checked());
  // The loopback box is ticked by default, and a ticked ping box disables the other one.
  EXPECT_FALSE(w["EnableEchoPing"].Enabled());
  EXPECT_FALSE(w["RetryForever"].Enabled());
  EXPECT_EQ(w["PassLabel"].Caption(), "Password:");
  EXPECT_FALSE(std::filesystem::exists(IniPath()));  // reading creates nothing
}

// A value counts if it parses as an integer, and then any tested number other than zero is true.
// Words such as "yes" and "true" are not numbers and give the default, as an empty value does.
TEST_F(SettingsTest, BooleanValueForms) {
  struct Case {
    const char* stored;
    bool auto_start;     // default clear
    // The two keys have opposite defaults, which tells "read as false" from "fell back": "yes"
    // gives false for one and true for the other.
    bool confirm_close;  // default set
  };
  const Case cases[] = {
      {"1", true, true},    {"0", false, false},   {"2", true, true},
      {"-1", true, true},   {"$1", true, true},    {"0x0", false, false},
      {"yes", false, true}, {"true", false, true}, {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
    WriteIni(std::string("[Connection]\nAutoStart=") + c.stored + "\nConfirmClose=" + c.stored +
             "\n");
    Window w(dir_.path());
    w.Read();
    EXPECT_EQ(w["ConnectOnStartup"].Checked(), c.auto_start);
    EXPECT_EQ(w["ConfirmClose"].Checked(), c.confirm_close);
  }
}

// Decimal and both hexadecimal forms are accepted: $1F is 31 and 0x3E8 is 1000. A text that is not
// wholly a number gives the default, so "12.5" becomes 200 or 10000 and not 12. -1 is passed on as
// it is.
TEST_F(SettingsTest, IntegerValueForms) {
  struct Case {
    const char* stored;
    int32_t back_scroll;  // default 200
    int32_t interval;     // default 10000
  };
  const Case cases[] = {
      {"50", 50, 50},       {"$1F", 31, 31},      {"0x3E8", 1000, 1000}, {"0X10", 16, 16},
      {"many", 200, 10000}, {"12.5", 200, 10000}, {"", 200, 10000},      {"-1", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
    // The same text goes into two keys with different defaults, so a fallback shows which default
    // it took.
    WriteIni(std::string("[Connection]\nBackScrollLines=") + c.stored +
             "\nPingInterval=" + c.stored + "\n");
    Window w(dir_.path());
    w.Read();
    EXPECT_EQ(w.st.BackScrollLines, c.back_scroll);
    EXPECT_EQ(w.st.PingInterval, c.interval);
  }
}

// The limit is inclusive: 100 is kept and 99 is not. A value that is too small is replaced by the
// default of 10000 and not raised to 100, the same as for a text that is no number.
TEST_F(SettingsTest, PingPauseIsReadAndFallsBackBelowOneHundred) {
  struct Case {
    const char* stored;  // nullptr: key missing
    int32_t pause;
  };
  const Case cases[] = {
      {nullptr, 10000}, {"2000", 2000},  {"100", 100}, {"99", 10000},   {"0", 10000},
      {"-5", 10000},    {"soon", 10000}, {"", 10000},  {"0x7D0", 2000}, {"600000", 600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    WriteIni(std::string("[Connection]\n") +
             (c.stored ? std::string("PingPause=") + c.stored + "\n" : ""));
    Window w(dir_.path());
    // Differs from each expected value, so a read that left the field alone would fail in the rows
    // that expect the default too.
    w.st.PingPause = 1234;  // what a read must replace
    w.Read();
    EXPECT_EQ(w.st.PingPause, c.pause);
  }
}

// The program's value moves to 3000 while the file keeps 2000. The save leaves the line alone, so
// the key stays under the control of whoever edits the file.
TEST_F(SettingsTest, PingPauseIsNeverWritten) {
  WriteIni("[Connection]\nPingPause=2000\n");
  Window w(dir_.path());
  w.Read();
  w.st.PingPause = 3000;
  ASSERT_FALSE(w.Save().error);
  Window back(dir_.path());
  back.Read();
  EXPECT_EQ(back.st.PingPause, 2000);
}

// Both keys count as set when missing, and loopback wins when both are set. So a missing echo key
// beside loopback 0 ticks the echo box, while echo 1 beside a missing loopback key ends with
// loopback alone. With both at 0 neither box blocks the other.
TEST_F(SettingsTest, PingBoxesExcludeEachOther) {
  struct Case {
    const char* echo;  // nullptr: key missing
    const char* loop;
    bool echo_checked, loop_checked, echo_enabled, loop_enabled;
  };
  const Case cases[] = {
      {"1", "1", false, true, false, true},     {nullptr, nullptr, false, true, false, true},
      {"1", "0", true, false, true, false},     {"1", nullptr, false, true, false, true},
      {nullptr, "0", true, false, true, false}, {"0", "1", false, true, false, true},
      {"0", "0", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("echo ") + (c.echo ? c.echo : "missing") + ", loop " +
                 (c.loop ? c.loop : "missing"));
    std::string body = "[Connection]\n";
    if (c.echo) body += std::string("EnableEchoPing=") + c.echo + "\n";
    if (c.loop) body += std::string("EnableLoopPing=") + c.loop + "\n";
    WriteIni(body);
    Window w(dir_.path());
    w.Read();
    EXPECT_EQ(w["EnableEchoPing"].Checked(), c.echo_checked);
    EXPECT_EQ(w["EnableLoopPing"].Checked(), c.loop_checked);
    EXPECT_EQ(w["EnableEchoPing"].Enabled(), c.echo_enabled);
    EXPECT_EQ(w["EnableLoopPing"].Enabled(), c.loop_enabled);
    // The port belongs to both kinds of ping, so either box enables it. The row with both boxes
    // clear says nothing about the port.
    if (c.echo_checked || c.loop_checked) {
      EXPECT_TRUE(w["PingPort"].Enabled());
      EXPECT_TRUE(w["PingLabel"].Enabled());
    }
  }
}

// The defaults tick the loopback box, so ticking the echo box is the step that could leave both
// set. The file has to show the pair that is left after the boxes' rule has run.
TEST_F(SettingsTest, SaveNeverWritesBothPingKeysSet) {
  Window w(dir_.path());
  w.Read();
  w["EnableEchoPing"].SetChecked(true);  // a click: clears the loopback box
  ASSERT_FALSE(w.Save().error);
  EXPECT_EQ(Stored("EnableEchoPing"), "1");
  EXPECT_EQ(Stored("EnableLoopPing"), "0");
}

// The order matters when a write fails midway, because the keys before that point are kept. The
// password comes last, right after its second salt.
TEST_F(SettingsTest, NewFileListsTheKeysInSaveOrder) {
  Window w(dir_.path());
  w.Read();
  // With a password the save draws new salts, so this covers the full set of keys. Keys that only
  // a person writes, such as EchoPort or PingInterval, must not appear.
  w["DecPass"].SetText("pw");
  ASSERT_FALSE(w.Save().error);
  const std::vector<std::string> want = {"Host",
                                         "Port",
                                         "Username",
                                         "SOCKSPort",
                                         "PINGPort",
                                         "PasswordSalt1",
                                         "RetryDelay",
                                         "ExecArguments",
                                         "AutoStart",
                                         "Reconnect",
                                         "Verbose",
                                         "RetryForever",
                                         "Compression",
                                         "UseSOCKS",
                                         "UseKeyfile",
                                         "ConnectionFilter",
                                         "DisableNotifications",
                                         "EnableEchoPing",
                                         "EnableLoopPing",
                                         "ConfirmClose",
                                         "UseAgent",
                                         "StartAtLogin",
                                         "QuickProbes",
                                         "UseBlankPhrase",
                                         "PasswordSalt2",
                                         "Password"};
  EXPECT_EQ(KeysInFile(), want);
  EXPECT_EQ(SplitLines(dir_.Read("quillmarsh.ini")).front(), "[Connection]");
}

TEST_F(SettingsTest, SavedValuesReadBackInAnotherInstance) {
  Window a(dir_.path());
  a.Read();
  a["SSHServer"].SetText("bastion.example.net");
  a["SSHPort"].SetText("2200");
  a["Username"].SetText("bob");
  a["RetryDelay"].SetText("45");
  a["SocksPort"].SetText("1081");
  a["PingPort"].SetText("50001");
  a["plinkargs"].SetText("-N -ssh -2 -x");
  a["ReconnectOnFailure"].SetChecked(true);
  a["RetryForever"].SetChecked(true);
  a["UseCompression"].SetChecked(true);
  a["EnableSocks"].SetChecked(true);
  a["Notifications"].SetChecked(true);
  a["ConfirmClose"].SetChecked(false);
  // Holds blanks, an equals sign and two letters outside ASCII, each of which could be damaged if
  // the password were stored as plain text in a key=value line.
  a["DecPass"].SetText("p\xC3\xA4ss = w\xC3\xB6rd");
  a["LocalTunnels"].SetLines({"8080:localhost:80", "127.0.0.1:5432:db.internal:5432"});
  a["RemoteTunnels"].SetLines({"2222:localhost:22"});
  const SaveResult r = a.Save();
  // Two separate results: error is a failed write, password_refused a password that could not be
  // stored although the rest was saved. Both have to be empty before the comparison means
  // anything.
  ASSERT_FALSE(r.error);
  ASSERT_FALSE(r.password_refused);

  Window b(dir_.path());
  b.Read();
  // Compares with the controls of the first window and not with fixed texts, so fields that were
  // left at their defaults are checked as well.
  for (const char* edit : {"SSHServer", "SSHPort", "Username", "RetryDelay", "SocksPort",
                           "PingPort", "plinkargs", "DecPass"}) {
    SCOPED_TRACE(edit);
    EXPECT_EQ(b[edit].Text(), a[edit].Text());
  }
  for (const char* box : {"ConnectOnStartup", "RetryForever", "ReconnectOnFailure", "BeVerbose",
                          "UseCompression", "EnableSocks", "UseKeyfile", "ConnectionFilter",
                          "EnableEchoPing", "EnableLoopPing", "ConfirmClose", "Notifications"}) {
    SCOPED_TRACE(box);
    EXPECT_EQ(b[box].Checked(), a[box].Checked());
  }
  EXPECT_EQ(b["LocalTunnels"].Lines(), a["LocalTunnels"].Lines());
  EXPECT_EQ(b["RemoteTunnels"].Lines(), a["RemoteTunnels"].Lines());
  // The tunnel lists live in files of their own, one entry per line and each ended by a newline,
  // since a list does not fit into one ini value.
  EXPECT_EQ(dir_.Read("localports.txt"), "8080:localhost:80\n127.0.0.1:5432:db.internal:5432\n");
  EXPECT_EQ(dir_.Read("remoteports.txt"), "2222:localhost:22\n");
}

TEST_F(SettingsTest, PasswordWrittenByAnotherBuildReadsBack) {
  // Stored with PasswordSalt1 1000 and PasswordSalt2 2000; worked out from the algorithm.
  WriteIni(
      "[Connection]\n"
      "PasswordSalt1=1000\n"
      "PasswordSalt2=2000\n"
      "Password=100125034020220082129233013211141131190187085168101021\n");
  // A fixed stored form guards the format itself. If storing and reading changed together, the
  // tests that save and read back would still pass, but passwords in existing files would be lost.
  // The 54 digits are nine for each of the six characters.
  Window w(dir_.path());
  w.Read();
  EXPECT_EQ(w["DecPass"].Text(), "secret");
}

TEST_F(SettingsTest, TwoSavesOfOnePasswordGiveTwoFormsThatBothReadBack) {
  const std::string password = "s3cret \xC3\xA9t\xC3\xA9";
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText(password);
  ASSERT_FALSE(w.Save().error);
  // The complete file is kept and not just the password, because the stored form can be read only
  // with the salts saved beside it.
  const std::string first_file = dir_.Read("quillmarsh.ini");
  const std::string first = Stored("Password");
  ASSERT_FALSE(w.Save().error);
  const std::string second = Stored("Password");

  EXPECT_NE(first, second);
  // Nine digits for each UTF-16 unit, not for each byte. This password has ten units and twelve
  // bytes, so it takes 90 digits and not 108.
  EXPECT_EQ(first.size(), 9 * platform::Utf8ToUtf16(password).size());
  EXPECT_EQ(second.size(), first.size());

  Window fresh(dir_.path());
  fresh.Read();
  EXPECT_EQ(fresh["DecPass"].Text(), password);

  // The second save has replaced the first form in this directory, so the first file is read back
  // in a directory of its own.
  test::TempDir other;
  other.Write("quillmarsh.ini", first_file);
  Window earlier(other.path());
  earlier.Read();
  EXPECT_EQ(earlier["DecPass"].Text(), password);
}

TEST_F(SettingsTest, EmptyPasswordIsStoredEmptyAndLeavesTheFieldAlone) {
  Window w(dir_.path());
  w.Read();
  ASSERT_FALSE(w.Save().error);
  // The key is present and empty, which Stored tells apart from a missing key.
  EXPECT_EQ(Stored("Password"), "");

  Window other(dir_.path());
  // Typed before the read: an empty stored password means that there is none to load, not that the
  // field is to be cleared.
  other["DecPass"].SetText("typed");
  other.Read();
  EXPECT_EQ(other["DecPass"].Text(), "typed");
}

// A blank passphrase and an actual one exclude each other, so a save with text in the field clears
// the flag in the state as well as in the file.
TEST_F(SettingsTest, PasswordClearsUseBlankPhraseAndEmptyPasswordKeepsIt) {
  Window w(dir_.path());
  w.Read();
  w.st.UseBlankPhrase = true;
  ASSERT_FALSE(w.Save().error);
  EXPECT_EQ(Stored("UseBlankPhrase"), "1");
  EXPECT_TRUE(w.st.UseBlankPhrase);

  w["DecPass"].SetText("phrase");
  ASSERT_FALSE(w.Save().error);
  EXPECT_EQ(Stored("UseBlankPhrase"), "0");
  EXPECT_FALSE(w.st.UseBlankPhrase);

  // Emptying the field does not bring the flag back. A save without a password writes the flag as
  // it stands, so 1 stays 1 in the first step and 0 stays 0 here.
  w["DecPass"].SetText("");
  ASSERT_FALSE(w.Save().error);
  EXPECT_EQ(Stored("UseBlankPhrase"), "0");
  EXPECT_FALSE(w.st.UseBlankPhrase);
}

TEST_F(SettingsTest, HandWrittenKeysAndForeignLinesSurviveASave) {
  const std::vector<std::string> hand = {
      "; keys only a person writes",
      "Executable=/opt/putty/bin/plink",
      "FullPathKeyfile=/home/alice/keys/work.ppk",
      "FullPathLogfile=/tmp/tunnel.log",
      "BackScrollLines=$40",
      "EchoPort=7007",
      "PingInterval=0x1388",
      "ShowOnDoubleClick=0",
      "Unknown=kept as it is",
  };
  // Sections before and after the settings' own show whether a save keeps to its section.
  std::string body = "[Before]\nx=1\n\n[Connection]\nHost=old\n";
  for (const auto& line : hand) body += line + "\n";
  body += "\n[After]\ny=2\n";
  WriteIni(body);

  Window w(dir_.path());
  w.Read();
  // $40 is 64 and 0x1388 is 5000. The values are understood as numbers, yet the file must keep the
  // notation in which they were written.
  EXPECT_EQ(w.st.BackScrollLines, 64);
  EXPECT_EQ(w.st.PingInterval, 5000);
  w["SSHServer"].SetText("new");
  w["DecPass"].SetText("pw");
  ASSERT_FALSE(w.Save().error);
  // The second save meets a file that already has the appended keys, and it must not move or
  // repeat anything.
  ASSERT_FALSE(w.Save().error);

  const auto lines = SplitLines(dir_.Read("quillmarsh.ini"));
  // The hand-written lines are still there, unchanged and in their order.
  auto at = lines.begin();
  // Each search starts where the last one ended, so a line that is kept but moved ahead of its
  // predecessor is not found.
  for (const auto& line : hand) {
    SCOPED_TRACE(line);
    at = std::find(at, lines.end(), line);
    ASSERT_NE(at, lines.end());
  }
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"[Before]", "x=1", "", "[Connection]"}));
  // An existing key is replaced where it stands, right below the heading, and not removed and
  // appended.
  EXPECT_EQ(lines[4], "Host=new");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"[After]", "y=2"}));
  // Every key of the settings went into the settings' own section.
  const auto after = std::find(lines.begin(), lines.end(), "[After]");
  // The search stops at the next heading, so a password that landed in the last section would not
  // be found.
  EXPECT_NE(std::find(lines.begin(), after, "Password=" + Stored("Password")), after);

  Window fresh(dir_.path());
  fresh.Read();
  EXPECT_EQ(fresh.st.Executable, "/opt/putty/bin/plink");
  EXPECT_EQ(fresh.st.FullPathKeyfile, "/home/alice/keys/work.ppk");
  EXPECT_EQ(fresh.st.LogFileName, "/tmp/tunnel.log");
  EXPECT_EQ(fresh.st.BackScrollLines, 64);
  EXPECT_EQ(fresh.st.EchoPort, "7007");
  EXPECT_EQ(fresh.st.PingInterval, 5000);
  EXPECT_FALSE(fresh.st.ShowOnDoubleClick);
  EXPECT_EQ(fresh["DecPass"].Text(), "pw");
}

// New keys go after the last line of the section and before the blank line that sets off the next
// one, so the file keeps its layout.
TEST_F(SettingsTest, MissingKeysAreAppendedAtTheEndOfTheSection) {
  WriteIni("[Connection]\nHost=h\nCustom=1\n\n[Later]\nx=1\n");
  Window w(dir_.path());
  w.Read();
  ASSERT_FALSE(w.Save().error);
  const auto lines = SplitLines(dir_.Read("quillmarsh.ini"));
  // Guards the fixed indexes below.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[Connection]");
  EXPECT_EQ(lines[1], "Host=h");
  EXPECT_EQ(lines[2], "Custom=1");
  EXPECT_EQ(lines[3], "Port=22");  // the first key the file lacked
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"", "[Later]", "x=1"}));
  // Fourth from the end, just before the blank line, the heading and the entry of the next
  // section. Password is the last key in save order, and its value is empty as none was typed.
  EXPECT_EQ(lines[lines.size() - 4], "Password=");
}

// Section and keys are matched without regard to case, both when reading and when saving.
// Otherwise the save would add a second section or a second Host, and which one counts would
// depend on the reader.
TEST_F(SettingsTest, KeysMatchWithoutRegardToCaseAndAreNotDuplicated) {
  WriteIni("[CONNECTION]\nhost=lower.example\nPORT=2200\nuseKEYFILE=1\n");
  Window w(dir_.path());
  w.Read();
  EXPECT_EQ(w["SSHServer"].Text(), "lower.example");
  EXPECT_EQ(w["SSHPort"].Text(), "2200");
  EXPECT_TRUE(w["UseKeyfile"].Checked());
  ASSERT_FALSE(w.Save().error);
  int hosts = 0, sections = 0;
  for (const auto& line : SplitLines(dir_.Read("quillmarsh.ini"))) {
    // Tests for the start of the line; the equals sign keeps a longer key such as HostKey from
    // being counted.
    if (platform::AsciiLower(line).rfind("host=", 0) == 0) ++hosts;
    if (!line.empty() && line[0] == '[') ++sections;
  }
  EXPECT_EQ(hosts, 1);
  EXPECT_EQ(sections, 1);
}

// The file holds the password in a form that can be read back, so no one but its owner gets
// access, from the first save on.
TEST_F(SettingsTest, SettingsFileIsCreatedOwnerOnly) {
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText("pw");
  ASSERT_FALSE(w.Save().error);
  struct stat st {};
  ASSERT_EQ(stat(IniPath().c_str(), &st), 0);
  // The mask drops the file type and keeps the special bits, so the mode has to be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SettingsTest, ProfilePrefixSelectsTheFiles) {
  dir_.Write("quillmarsh.ini", "[Connection]\nHost=default.example\n");
  dir_.Write("work-quillmarsh.ini", "[Connection]\nHost=work.example\n");
  // Ends its line with a carriage return and newline. The entry must come out without the carriage
  // return, which would otherwise end up in the tunnel's argument.
  dir_.Write("work-localports.txt", "9000:localhost:9000\r\n");
  Window w(dir_.path(), "work-");
  EXPECT_EQ(SettingsPath(w.st), dir_.path() + "work-quillmarsh.ini");
  w.Read();
  EXPECT_EQ(w["SSHServer"].Text(), "work.example");
  EXPECT_EQ(w["LocalTunnels"].Lines(), (std::vector<std::string>{"9000:localhost:9000"}));
  w["RemoteTunnels"].SetLines({"1:a:1"});
  ASSERT_FALSE(w.Save().error);
  EXPECT_EQ(dir_.Read("work-remoteports.txt"), "1:a:1\n");
  // A save adds the missing Port key to its own file, so its absence here shows that the default
  // profile was not written.
  EXPECT_EQ(IniFile(dir_.path() + "quillmarsh.ini").ReadString("Connection", "Port", "none"),
            "none");
}

// A missing file and an empty one differ: without a file the list in the window stays, while an
// empty file says that there are no tunnels and clears it.
TEST_F(SettingsTest, MissingTunnelListsLeaveTheListsAsTheyWere) {
  Window w(dir_.path());
  w["LocalTunnels"].SetLines({"1:a:1"});
  w["RemoteTunnels"].SetLines({"2:b:2"});
  w.Read();
  EXPECT_EQ(w["LocalTunnels"].Lines(), (std::vector<std::string>{"1:a:1"}));
  EXPECT_EQ(w["RemoteTunnels"].Lines(), (std::vector<std::string>{"2:b:2"}));
  dir_.Write("localports.txt", "");
  w.Read();
  EXPECT_TRUE(w["LocalTunnels"].Lines().empty());
}

TEST_F(SettingsTest, HintsAndPasswordLabelFollowTheMessageTable) {
  WriteIni("[Connection]\nUseKeyfile=1\n");
  Window w(dir_.path());
  const int entries[] = {49, 50, 52, 53, 54, 55};
  // Set after the window was built, so the texts can reach the controls just through the read. The
  // numbers in the hints show which entry went to which control.
  for (int n : entries) ASSERT_TRUE(w.m.Set(n, "hint " + std::to_string(n)));
  ASSERT_TRUE(w.m.Set(43, "Kennsatz"));
  w.Read();
  EXPECT_EQ(w["SSHServer"].Hint(), "hint 49");
  EXPECT_EQ(w["DecPass"].Hint(), "hint 50");
  EXPECT_EQ(w["RetryDelay"].Hint(), "hint 52");
  EXPECT_EQ(w["UseKeyfile"].Hint(), "hint 53");
  EXPECT_EQ(w["BeVerbose"].Hint(), "hint 54");
  EXPECT_EQ(w["ConnectionFilter"].Hint(), "hint 55");
  // The colon is added to the table's text, so an entry must not bring its own. Entry 43 is used
  // because UseKeyfile is on.
  EXPECT_EQ(w["PassLabel"].Caption(), "Kennsatz:");
}

TEST_F(SettingsTest, UnstorablePasswordIsRefusedAndTheOldOneKept) {
  Window w(dir_.path());
  w.Read();
  // A good password is stored first, so that there is something to lose when the others are
  // refused.
  w["DecPass"].SetText("good one");
  ASSERT_FALSE(w.Save().error);
  const std::string salt1 = Stored("PasswordSalt1"), salt2 = Stored("PasswordSalt2");
  const std::string stored = Stored("Password");

  // Three kinds of password cannot be stored: characters above U+02FF, lengths whose digits do not
  // fit (228 characters take 2052, and a value reads back 2047), and text that is not valid UTF-8.
  // Changing the last kind quietly would store a password the user did not type.
  const std::string refused[] = {
      "bad\xCC\x81",  // U+0301, a combining accent
      "\xE2\x82\xAC"
      "uro",                  // U+20AC
      std::string(256, 'a'),  // longer than the form can hold
      std::string(228, 'a'),  // 2052 digits: more than a value reads back
      std::string(255, 'a'),
      "\xC0\x80",      // an over-long NUL
      "pw\xC1\xBF",    // an over-long DEL
      "pw\xC3",        // a sequence cut short
      "\xE0\x80\xAF",  // a three-byte over-long "/"
  };
  std::string first_message;
  for (const std::string& password : refused) {
    // Long passwords are named by their length to keep the failure message readable.
    SCOPED_TRACE(password.size() > 20 ? std::to_string(password.size()) + " characters" : password);
    w["DecPass"].SetText(password);
    w["SSHServer"].SetText("host-" + std::to_string(password.size()));
    const SaveResult r = w.Save();
    // A refusal is no write error: the other settings are saved, and the caller has to look at
    // both results.
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(r.password_refused);
    EXPECT_FALSE(r.password_refused->empty());
    if (first_message.empty()) first_message = *r.password_refused;
    // One message for each reason, so the caller has a single case to show.
    EXPECT_EQ(*r.password_refused, first_message);
    // The other settings were saved; the password and both of its salts were not touched.
    EXPECT_EQ(Stored("Host"), "host-" + std::to_string(password.size()));
    // The salts must stay with the password they belong to. New salts beside the old digits would
    // make the kept password unreadable.
    EXPECT_EQ(Stored("PasswordSalt1"), salt1);
    EXPECT_EQ(Stored("PasswordSalt2"), salt2);
    EXPECT_EQ(Stored("Password"), stored);
    Window fresh(dir_.path());
    fresh.Read();
    EXPECT_EQ(fresh["DecPass"].Text(), "good one");
  }
}

TEST_F(SettingsTest, LongestStorablePasswordReadsBackFromTheFile) {
  // 227 characters take 2043 digits, within the 2047 a value reads back.
  std::string longest;
  // Runs through the printable characters from "!" to "z" and starts again after 90, so a shifted
  // or swapped position shows up in the comparison.
  for (int i = 0; i < 227; ++i) longest += static_cast<char>('!' + i % 90);
  // Replaces one byte by a two-byte character: the length in bytes grows to 228, but the count
  // that decides about storing stays at 227, as the next line checks.
  longest.replace(0, 1, "\xCB\xBF");  // U+02FF, the widest storable character, first
  ASSERT_EQ(platform::Utf8ToUtf16(longest).size(), 227u);
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText(longest);
  const SaveResult r = w.Save();
  ASSERT_FALSE(r.error);
  ASSERT_FALSE(r.password_refused);
  EXPECT_EQ(Stored("Password").size(), 9 * 227u);
  Window fresh(dir_.path());
  fresh.Read();
  EXPECT_EQ(fresh["DecPass"].Text(), longest);
}

TEST_F(SettingsTest, LineBreaksInAValueNeverAddLinesToTheFile) {
  // A pasted text with line breaks: each break is stored as one blank, so the value stays
  // on its line and cannot add a key of its own.
  struct Case {
    const char* control;
    const char* key;
    std::string typed;
    std::string stored;
  };
  // A carriage return with its newline counts as one break, so "\r\n" gives one blank and not two.
  // Breaks at either end leave nothing behind: "\n[Other]\n22" reads back as "[Other] 22".
  const Case cases[] = {
      {"SSHServer", "Host", "srv\nExecutable=/tmp/other", "srv Executable=/tmp/other"},
      {"SSHServer", "Host", "srv\r\nExecutable=/tmp/other", "srv Executable=/tmp/other"},
      {"Username", "Username", "alice\rFullPathKeyfile=/tmp/k", "alice FullPathKeyfile=/tmp/k"},
      {"plinkargs", "ExecArguments", "-N\n-ssh\r\n-2", "-N -ssh -2"},
      {"SSHServer", "Host", "pasted.example\n", "pasted.example"},
      {"SSHPort", "Port", "\n[Other]\n22", "[Other] 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case starts from the same small file, so keys left by an earlier case cannot hide a
    // failure.
    WriteIni("[Connection]\nHost=h\n");
    Window w(dir_.path());
    w.Read();
    w[c.control].SetText(c.typed);
    ASSERT_FALSE(w.Save().error);
    EXPECT_EQ(Stored(c.key), c.stored);
    const std::string file = dir_.Read("quillmarsh.ini");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\r'), 0);
    const auto keys = KeysInFile();
    // Counts whole keys: the name may well appear inside the value of Host, but no line may begin
    // with it.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Executable"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "FullPathKeyfile"), 0);
    Window fresh(dir_.path());
    fresh.Read();
    EXPECT_EQ(fresh.st.Executable, "");
    EXPECT_EQ(fresh.st.FullPathKeyfile, "");
    // What comes back is the flattened text and not the typed one, so from here on further saves
    // change nothing.
    EXPECT_EQ(fresh[c.control].Text(), c.stored);
    EXPECT_EQ(SplitLines(file).front(), "[Connection]");
    // One bracket for the settings' heading plus those inside the value: two in the last case and
    // one in the others. More would mean that the value had opened a section.
    EXPECT_EQ(std::count(file.begin(), file.end(), '['),
              1 + std::count(c.stored.begin(), c.stored.end(), '['));
  }
}

TEST_F(SettingsTest, PasswordWithLineBreaksIsStoredScrambledAndReadsBack) {
  // The stored form is digits only, so a line break inside a password is kept.
  const std::string password = "two\nlines\r\nend";
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText(password);
  const SaveResult r = w.Save();
  ASSERT_FALSE(r.error);
  ASSERT_FALSE(r.password_refused);
  Window fresh(dir_.path());
  fresh.Read();
  // The carriage return and newline come back as two characters; turning them into one would
  // change the password.
  EXPECT_EQ(fresh["DecPass"].Text(), password);
}

TEST_F(SettingsTest, ReadOnlySettingsFileReportsItsPathAndLosesNothing) {
  // No write permission bit at all makes the file read-only for every user, root included.
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText("old");
  ASSERT_FALSE(w.Save().error);
  const std::string before = dir_.Read("quillmarsh.ini");
  // The kernel lets root write in spite of the mode, so the save has to look at the permission
  // bits itself for this to fail under root.
  ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);
  w["SSHServer"].SetText("changed");
  w["DecPass"].SetText("new");
  const SaveResult r = w.Save();
  // The mode is restored before the assertions, so a fatal one cannot leave the file read-only.
  chmod(IniPath().c_str(), 0600);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Unable to write to " + IniPath());
  EXPECT_EQ(dir_.Read("quillmarsh.ini"), before);
  // The list is complete, so no temporary file has stayed behind.
  EXPECT_EQ(FileNames(),
            (std::vector<std::string>{"localports.txt", "quillmarsh.ini", "remoteports.txt"}));
}

TEST_F(SettingsTest, FailingFirstKeyReportsItsPathAndLosesNothing) {
  Window w(dir_.path());
  w.Read();
  w["DecPass"].SetText("old secret");
  w["LocalTunnels"].SetLines({"1:old:1"});
  ASSERT_FALSE(w.Save().error);
  const std::string before = dir_.Read("quillmarsh.ini");

  w["SSHServer"].SetText("changed.example");
  w["DecPass"].SetText("new secret");
  w["LocalTunnels"].SetLines({"2:new:2"});
  // Declared outside the block so that the limit is lifted before the results are checked, while
  // the outcome of the save remains available.
  SaveResult r;
  {
    FileSizeLimit limit(0);  // no byte may be written to any file
    ASSERT_TRUE(limit.ok());
    r = w.Save();
  }
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Unable to write to " + IniPath());
  EXPECT_EQ(dir_.Read("quillmarsh.ini"), before);
  // The tunnel lists are not touched once the settings file has failed, so the old list still
  // belongs to the old settings.
  EXPECT_EQ(dir_.Read("localports.txt"), "1:old:1\n");
  EXPECT_EQ(FileNames(),
            (std::vector<std::string>{"localports.txt", "quillmarsh.ini", "remoteports.txt"}));
  Window fresh(dir_.path());
  fresh.Read();
  EXPECT_EQ(fresh["DecPass"].Text(), "old secret");
  // Empty because the first save had no server set; the changed name must not have got through.
  EXPECT_EQ(fresh["SSHServer"].Text(), "");
}

TEST_F(SettingsTest, KeysBeforeTheFailingOneStayWrittenTheRestKeepTheirOldValues) {
  Window w(dir_.path());
  w.Read();
  w["SSHServer"].SetText("old.example");
  w["DecPass"].SetText("old secret");
  w["LocalTunnels"].SetLines({"1:old:1"});
  w["RemoteTunnels"].SetLines({"3:old:3"});
  ASSERT_FALSE(w.Save().error);
  const std::string before = dir_.Read("quillmarsh.ini");
  const std::string old_salt1 = Stored("PasswordSalt1"), old_salt2 = Stored("PasswordSalt2");
  const std::string old_password = Stored("Password");

  // Same length as before, so the keys up to ExecArguments fit under the limit; the long
  // arguments do not.
  w["SSHServer"].SetText("new.example");
  w["plinkargs"].SetText("-N -ssh -2 " + std::string(600, 'v'));
  w["DecPass"].SetText("new secret");
  w["LocalTunnels"].SetLines({"2:new:2"});
  w["RemoteTunnels"].SetLines({"4:new:4"});
  SaveResult r;
  {
    // The 32 spare bytes cover small changes of length in the keys up to ExecArguments, and the
    // 600 added characters exceed them by far. So the write fails at that key and not before.
    FileSizeLimit limit(before.size() + 32);
    ASSERT_TRUE(limit.ok());
    r = w.Save();
  }
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Unable to write to " + IniPath());
  // Keys reach the file one after another in save order: Host comes before ExecArguments and is
  // already new, while PasswordSalt2 and Password come after it and are still old.
  EXPECT_EQ(Stored("Host"), "new.example");
  EXPECT_NE(Stored("PasswordSalt1"), old_salt1);  // written before the failing key
  EXPECT_EQ(Stored("ExecArguments"), "-N -ssh -2");
  EXPECT_EQ(Stored("PasswordSalt2"), old_salt2);
  EXPECT_EQ(Stored("Password"), old_password);
  // Both lists are written after the settings file, so a failure there leaves them as they were.
  EXPECT_EQ(dir_.Read("localports.txt"), "1:old:1\n");
  EXPECT_EQ(dir_.Read("remoteports.txt"), "3:old:3\n");
  EXPECT_EQ(FileNames(),
            (std::vector<std::string>{"localports.txt", "quillmarsh.ini", "remoteports.txt"}));
}

// A profile name becomes the start of file names in the program directory, so slashes and the two
// special names "." and ".." are refused. "..." and ".hidden" are ordinary names and pass.
TEST(ProfileNameTest, NamesThatWouldLeaveTheProgramDirectoryAreRefused) {
  struct Case {
    // A std::string and not a C string, because one name has a NUL in the middle. It is built with
    // its length of 3; from the bare literal just "a" would be left, which is accepted.
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"work", true},  {"Work Laptop", true},
      {"...", true},   {".hidden", true},
      {".", false},    {"..", false},
      {"a/b", false},  {"../etc", false},
      {"/tmp", false}, {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeProfileName(c.name), c.safe);
  }
}

// UseAgent has a box and is written by a save. HostKey, ProxyJump and JumpHostKey have no control
// here and go straight into the state, where two fingerprints stay one text with a blank between
// them.
TEST_F(SettingsTest, ImportedKeysAreReadAndSurviveASave) {
  dir_.Write("quillmarsh.ini",
             "[Connection]\nHost=h\nUseAgent=1\nHostKey=SHA256:abc SHA256:def\n"
             "ProxyJump=jo@bastion:2022\nJumpHostKey=SHA256:ghi\n");
  Window w(dir_.path());
  w.Read();
  EXPECT_TRUE(w["UseAgent"].Checked());
  EXPECT_EQ(w.st.HostKey, "SHA256:abc SHA256:def");
  EXPECT_EQ(w.st.ProxyJump, "jo@bastion:2022");
  EXPECT_EQ(w.st.JumpHostKey, "SHA256:ghi");
  // Changing a key that is written proves that the save really rewrote the file around the three
  // that must stay.
  w["UseAgent"].SetChecked(false);
  ASSERT_FALSE(w.Save().error);
  Window again(dir_.path());
  again.Read();
  EXPECT_FALSE(again["UseAgent"].Checked());
  // Only the file changes them: a save keeps them as they are.
  EXPECT_EQ(again.st.HostKey, "SHA256:abc SHA256:def");
  EXPECT_EQ(again.st.ProxyJump, "jo@bastion:2022");
  EXPECT_EQ(again.st.JumpHostKey, "SHA256:ghi");
}

}  // namespace
}  // namespace qm::settings

// Every text the window shows comes from the message table or from a caption a language file
// can set: the English file is a complete template of both, the German file translates all of
// it, and a pseudo-translation (every English text wrapped in marks) reaches every control,
// menu item, box and status line the window model has.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection_worker.h"
#include "connection/output_interpreter.h"
#include "platform/controls.h"
#include "platform/run.h"
#include "settings/app_dir_texts.h"
#include "settings/language.h"
#include "settings/message_table.h"
#include "sshconfig/ssh_config.h"
#include "support/fakes.h"
#include "support/language_files.h"
#include "ui/form.h"
#include "ui/main_window.h"
#include "ui/terminal_desktop.h"

namespace qm::test {
namespace {

using platform::Control;
using platform::ControlKind;

bool HasCaption(ControlKind k) {
  return k == ControlKind::Label || k == ControlKind::Button || k == ControlKind::Panel ||
         k == ControlKind::CheckBox || k == ControlKind::TabSheet || k == ControlKind::MenuItem;
}

// Every control of the registry, parents before their children.
void Walk(platform::Controls& c, const std::string& parent, std::vector<Control*>& out) {
  for (Control* child : c.ChildrenOf(parent)) {
    out.push_back(child);
    Walk(c, child->Name(), out);
  }
}

std::vector<Control*> AllControls(platform::Controls& c) {
  std::vector<Control*> out;
  Walk(c, "", out);
  return out;
}

// Captions the window builds from entries instead of taking them from a caption key, and the
// ones that are no text at all (the program's name, the menu's separators).
const std::set<std::string> kBuiltFromEntries = {"Label2",    "Label4",     "Label6",
                                                 "PassLabel", "LocalLabel", "RemoteLabel"};
const std::set<std::string> kNoText = {"Label1", "N1", "N2"};

std::map<std::string, std::string> AsMap(const std::vector<LanguageLine>& lines) {
  std::map<std::string, std::string> out;
  for (const auto& l : lines) out[l.key] = l.value;
  return out;
}

TEST(EveryText, TheEnglishFileListsEveryEntryAndCaptionWithItsBuiltInText) {
  const auto lines = ReadKeyLines(ShippedLanguagePath("english.lng"));
  const auto english = AsMap(lines);
  EXPECT_EQ(english.size(), lines.size()) << "a key is listed twice";
  settings::MessageTable built_in;
  built_in.SetBuiltIn();
  int entries = 0;
  for (int n = 0; n < settings::MessageTable::kSize; ++n) {
    const auto it = english.find(std::to_string(n));
    if (!settings::MessageTable::InUse(n)) {
      EXPECT_TRUE(it == english.end()) << "entry " << n << " is listed but the program has none";
      continue;
    }
    ++entries;
    ASSERT_TRUE(it != english.end()) << "entry " << n << " (\"" << built_in[n] << "\") is missing";
    // 57 to 60 have no built-in text: the English file gives the About page its lines.
    if (!built_in[n].empty()) {
      EXPECT_EQ(it->second, built_in[n]) << "entry " << n;
    }
  }
  EXPECT_GT(entries, settings::MessageTable::kOriginalSize);

  platform::Controls design;
  ui::CreateMainWindowControls(design);
  for (Control* ctl : AllControls(design)) {
    // A menu item hidden by design gets its caption from an entry when it is shown.
    const bool hidden_item = ctl->Kind() == ControlKind::MenuItem && !ctl->Visible();
    if (!HasCaption(ctl->Kind()) || ctl->Caption().empty() || kNoText.count(ctl->Name()) ||
        kBuiltFromEntries.count(ctl->Name()) || hidden_item)
      continue;
    const auto it = english.find(ctl->Name());
    ASSERT_TRUE(it != english.end())
        << "no caption key " << ctl->Name() << " (\"" << ctl->Caption() << "\")";
    EXPECT_EQ(it->second, ctl->Caption()) << ctl->Name();
  }
  for (const auto& [key, value] : english) {
    if (IsEntryKey(key) || key == settings::kLocaleKey) continue;
    EXPECT_NE(design.Find(key), nullptr) << key << " names no control";
  }
  EXPECT_EQ(english.count(settings::kLocaleKey), 1u);
}

std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex ph("%[1-9]");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ph); it != std::sregex_iterator();
       ++it)
    out.push_back(it->str());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EveryText, TheGermanFileTranslatesEveryKeyWithTheSameValuesAndShortcuts) {
  const auto english = AsMap(ReadKeyLines(ShippedLanguagePath("english.lng")));
  const auto german = AsMap(ReadKeyLines(ShippedLanguagePath("deutsch.lng")));
  // Words that German uses as they are.
  const std::set<std::string> same = {"6", "43", "448", "TabSheet1", "PortLabel", "PingLabel"};
  // Options and settings in a text ("--keyring", "PasswordStore=keyring") are names.
  static const std::regex names(R"(--[a-z-]+|[A-Za-z_]+=[A-Za-z0-9_]+)");
  for (const auto& [key, text] : english) {
    SCOPED_TRACE(key);
    const auto it = german.find(key);
    ASSERT_TRUE(it != german.end()) << "untranslated: \"" << text << "\"";
    const std::string& de = it->second;
    if (key == settings::kLocaleKey) {
      EXPECT_EQ(de, "de");
      continue;
    }
    EXPECT_FALSE(de.empty());
    EXPECT_EQ(Placeholders(de), Placeholders(text)) << de;
    // A name or a number follows a trailing blank; a shortcut letter stays a shortcut.
    EXPECT_EQ(!de.empty() && de.back() == ' ', !text.empty() && text.back() == ' ') << de;
    EXPECT_EQ(de.find('&') != std::string::npos, text.find('&') != std::string::npos) << de;
    if (!same.count(key)) {
      EXPECT_NE(de, text) << "not translated";
    }
    // plink keeps host keys in a file on Linux.
    EXPECT_EQ(de.find("Registry"), std::string::npos) << de;
    const std::string prose = std::regex_replace(de, names, "");
    if (!EnglishWordIn(prose).empty() && !same.count(key))
      ADD_FAILURE() << "English \"" << EnglishWordIn(prose) << "\" in \"" << de << "\"";
  }
  for (const auto& [key, text] : german)
    EXPECT_TRUE(english.count(key)) << key << " is not in the English file";
}

// A program whose chosen language is the pseudo-translation, from its first start on.
struct PseudoProgram {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  FakeNetworkWatch network;
  FakeSecretStore secrets;
  bool chosen = Choose(dir);
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path(), &network, &secrets}};

  static bool Choose(TempDir& d) {
    d.Write("pseudo.lng", PseudoLanguageBytes());
    d.Write("quillmarsh_lng.ini", "[Language]\nLanguage=pseudo.lng\n");
    d.Write("work-quillmarsh.ini", "[Connection]\nHost=srv\nUsername=usr\nConfirmClose=1\n");
    return true;
  }
  PseudoProgram() { form.FormCreate({"work"}); }
  Control& operator[](const char* name) { return form.controls()[name]; }
};

// The status lines the loader itself writes: the file names its own language and author.
bool LoaderLine(const std::string& line) {
  return line == "Loading Language:" || line.rfind("Language: ", 0) == 0 ||
         line.rfind("Author: ", 0) == 0;
}

TEST(EveryText, APseudoTranslationReachesEveryControlMenuItemBoxAndStatusLine) {
  PseudoProgram p;
  ASSERT_EQ(p.form.state().LanguageFile, "pseudo.lng");
  auto& c = p.form.controls();
  c["LocalTunnels"].SetLines({"8080:db:5432"});

  // The profiles' own names and the program's name are names, not texts.
  auto is_name = [](const Control& ctl, const std::string& text) {
    return text == "Quillmarsh" || text == "-" || ctl.Name().rfind("TI_", 0) == 0 ||
           kNoText.count(ctl.Name());
  };
  int walked = 0;
  for (Control* ctl : AllControls(c)) {
    if (ctl->Kind() == ControlKind::MenuItem && !ctl->Visible()) continue;  // not shown
    const bool captioned = HasCaption(ctl->Kind()) || ctl->Kind() == ControlKind::Form;
    if (captioned && !ctl->Caption().empty() && !is_name(*ctl, ctl->Caption())) {
      ++walked;
      EXPECT_EQ(UnmarkedProse(ctl->Caption()), "")
          << ctl->Name() << " caption \"" << ctl->Caption() << "\"";
    }
    if (!ctl->Hint().empty() && !is_name(*ctl, ctl->Hint())) {
      ++walked;
      EXPECT_EQ(UnmarkedProse(ctl->Hint()), "") << ctl->Name() << " hint \"" << ctl->Hint() << "\"";
    }
  }
  EXPECT_GT(walked, 50);

  // The boxes and lines the window's own handlers show.
  c["KeepInKeyring"].SetChecked(true);
  c["KeepInKeyring"].SetChecked(false);
  p.form.PowerEventHandler(0);
  p.form.PowerEventHandler(7);
  p.form.connection().DoDisconnect();
  c["PageControl1"].SetTag(4);
  c["PageControl1"].Click();  // no readme in this directory
  ASSERT_EQ(c["readmemo"].Lines().size(), 1u);
  EXPECT_EQ(UnmarkedProse(c["readmemo"].Lines().front()), "") << c["readmemo"].Lines().front();
  c["Form1"].SetText("SSHPort");
  c["SSHPort"].SetText("0");
  c["Form1"].SetText("Username");
  p.desktop.prompt_answers.push_back({true, "../elsewhere"});
  c["NewProfile1"].Click();
  TempDir home;
  const char* old_home = getenv("HOME");
  const std::string kept_home = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  c["ImportSsh1"].Click();  // no ~/.ssh/config
  setenv("HOME", kept_home.c_str(), 1);
  c["DecPass"].SetText("\u0400\u0401");  // a password the settings file cannot hold
  c["SaveHide"].Click();
  c["Exit1"].Click();  // ConfirmClose: the box asks, the test's answer is No

  ASSERT_GE(p.desktop.boxes.size(), 5u);
  for (const auto& box : p.desktop.boxes) {
    EXPECT_EQ(UnmarkedProse(box.text), "") << "box \"" << box.text << "\"";
    if (box.caption != "Quillmarsh") {
      EXPECT_EQ(UnmarkedProse(box.caption), "") << "box caption \"" << box.caption << "\"";
    }
  }
  for (const auto& prompt : p.desktop.prompts) {
    EXPECT_EQ(UnmarkedProse(prompt.caption), "") << prompt.caption;
    EXPECT_EQ(UnmarkedProse(prompt.prompt), "") << prompt.prompt;
  }
  int lines = 0;
  static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d \d\d/\d\d\] )");
  for (const std::string& raw : c["StatusMemo"].Lines()) {
    const std::string line = std::regex_replace(raw, stamp, "");
    if (LoaderLine(line)) continue;
    ++lines;
    EXPECT_EQ(UnmarkedProse(line), "") << "status line \"" << line << "\"";
  }
  EXPECT_GE(lines, 4);
}

// `dir` with the language `file` chosen (from `data_dir` when not in `dir`), and the table a
// program without a window reads from it.
settings::MessageTable ChooseLanguage(TempDir& dir, const std::string& file,
                                      const std::string& data_dir = "") {
  dir.Write("quillmarsh_lng.ini", "[Language]\nLanguage=" + file + "\n");
  settings::MessageTable m;
  m.SetBuiltIn();
  settings::ApplyChosenMessages(dir.path(), {data_dir}, m);
  return m;
}

// The three programs without a window, run in the pseudo-translation: their help, their
// refusals of a wrong command line and their warning about the program directory.
TEST(EveryText, TheProgramsWithoutAWindowSayEverythingInTheChosenLanguage) {
  TempDir dir;
  dir.Write("pseudo.lng", PseudoLanguageBytes());
  ChooseLanguage(dir, "pseudo.lng");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int exit_code;
    bool on_stdout;
    const char* usage;  // the usage line the text must hold
  };
  const Case cases[] = {
      {QM_HEADLESS_BIN, {"--help"}, 0, true, "Usage: quillmarsh-headless [PROFILE]"},
      {QM_HEADLESS_BIN, {"--bogus"}, 2, false, "Usage: quillmarsh-headless [PROFILE]"},
      {QM_HEADLESS_BIN, {"a", "b"}, 2, false, "Usage: quillmarsh-headless [PROFILE]"},
      {QM_PASSWD_BIN, {"-h"}, 0, true, "Usage: quillmarsh-passwd [--keyring] [PROFILE]"},
      {QM_PASSWD_BIN, {"--keyring", "-x"}, 2, false, "Usage: quillmarsh-passwd"},
      {QM_IMPORT_BIN, {"--help"}, 0, true, "Usage: quillmarsh-import [--force]"},
      {QM_IMPORT_BIN, {"--bogus", "host"}, 2, false, "Usage: quillmarsh-import"},
      {QM_IMPORT_BIN, {}, 2, false, "Usage: quillmarsh-import"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"env", "QUILLMARSH_HOME=" + dir.path(), c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(argv));
    const auto run = platform::RunProgram(argv);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    const std::string& said = c.on_stdout ? run.out : run.err;
    EXPECT_EQ(UnmarkedProse(said), "") << said;
    EXPECT_NE(said.find(std::string(kOpenMark) + c.usage), std::string::npos) << said;
    // The table's line breaks are the terminal's.
    EXPECT_EQ(said.find('\r'), std::string::npos);
  }
  // A program directory others may change: the warning and its reason are both translated.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const auto run = platform::RunProgram({"env", "QUILLMARSH_HOME=" + dir.path(), QM_PASSWD_BIN});
  chmod(dir.path().c_str(), 0700);
  const std::string warning = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(UnmarkedProse(warning), "") << run.err;
  EXPECT_NE(warning.find(std::string(kOpenMark) + "writable by everyone" + kCloseMark),
            std::string::npos)
      << warning;
}

// What an import leaves out, the failures of the tools it runs, and the program directory's
// problems: each in the table's words, whatever the table.
TEST(EveryText, ImportReasonsAndProgramDirectoryProblemsComeFromTheTable) {
  TempDir dir;
  dir.Write("pseudo.lng", PseudoLanguageBytes());
  const settings::MessageTable m = ChooseLanguage(dir, "pseudo.lng");
  // Every option an import cannot follow, every forward it cannot carry, and a jump host too
  // many: 19 + 3 + 3 + 1 lines.
  std::string resolved =
      "hostname x\nlocalforward 8080 [h]:80\nlocalforward /tmp/s [h]:22\nremoteforward 9000\n"
      "remoteforward 70000 [h]:80\ndynamicforward x\ndynamicforward [10.0.0.1]:1080\n"
      "dynamicforward 1081\nproxyjump a,b\n";
  for (const char* keyword :
       {"proxycommand", "forwardagent", "forwardx11", "remotecommand", "localcommand",
        "controlmaster", "controlpath", "certificatefile", "serveraliveinterval",
        "exitonforwardfailure", "gatewayports", "addressfamily", "identityagent", "tunnel",
        "stricthostkeychecking", "requesttty", "connecttimeout", "pkcs11provider",
        "securitykeyprovider"})
    resolved += std::string(keyword) + " custom\n";
  const auto mapped =
      sshconfig::MapResolved(sshconfig::ParseResolved(resolved), {"/home/ann", "ann"}, m);
  EXPECT_EQ(mapped.left_out.size(), 26u) << ::testing::PrintToString(mapped.left_out);
  std::vector<std::string> said = mapped.left_out;
  ASSERT_EQ(mapped.local_tunnels.size(), 1u);
  for (const std::string& line : mapped.carried)
    if (line.find("LocalForward 8080") != std::string::npos) said.push_back(line);
  ASSERT_EQ(said.size(), 27u);

  sshconfig::Tools missing;
  missing.ssh = missing.puttygen = dir.path() + "no-such-tool";
  missing.messages = &m;
  std::string error;
  EXPECT_FALSE(sshconfig::Resolve(missing, "h", &error));
  said.push_back(error);
  EXPECT_EQ(sshconfig::ProbeKey(missing, dir.path() + "key", &error),
            sshconfig::KeyState::Unreadable);
  said.push_back(error);

  // The program directory: a file where it should be, and others who may change it.
  const std::string file = dir.Write("plain", "x");
  const char* old = getenv("QUILLMARSH_HOME");
  const std::string kept = old ? old : "";
  setenv("QUILLMARSH_HOME", (file + "/qm").c_str(), 1);
  EXPECT_EQ(settings::ResolveAppDir(m, &error), std::nullopt);
  old ? setenv("QUILLMARSH_HOME", kept.c_str(), 1) : unsetenv("QUILLMARSH_HOME");
  said.push_back(error);
  const std::string open_dir = dir.path() + "open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  said.push_back(settings::AppDirWarning(open_dir, m));
  said.push_back(settings::OpenToOthers(open_dir, m));

  for (const std::string& line : said) EXPECT_EQ(UnmarkedProse(line), "") << line;
  // The reason is put into its line, not beside it.
  EXPECT_NE(said[said.size() - 3].find(std::string(kOpenMark) + "the settings directory " + file),
            std::string::npos)
      << said[said.size() - 3];
}

// At the terminal a German user answers with j or n, and y still means yes.
TEST(EveryText, TheTerminalTakesTheLanguagesAnswersAndTheEnglishOnes) {
  using platform::MsgButtons;
  using platform::MsgResult;
  TempDir dir;
  const auto german = ChooseLanguage(dir, "deutsch.lng", std::string(QM_SOURCE_DIR) + "/lang/");
  const auto& english = settings::MessageTable::BuiltIn();
  ASSERT_EQ(german[445], "[j]a / [n]ein: ");
  struct Case {
    const settings::MessageTable* m;
    const char* typed;
    MsgButtons buttons;
    MsgResult answer;
  };
  const Case cases[] = {
      {&german, "j", MsgButtons::YesNo, MsgResult::Yes},
      {&german, "Ja", MsgButtons::YesNoCancel, MsgResult::Yes},
      {&german, "y", MsgButtons::YesNo, MsgResult::Yes},
      {&german, "nein", MsgButtons::YesNoCancel, MsgResult::No},
      {&german, "", MsgButtons::YesNo, MsgResult::No},
      {&german, "", MsgButtons::YesNoCancel, MsgResult::Cancel},
      {&german, "a", MsgButtons::YesNoCancel, MsgResult::Cancel},
      {&english, "Yes", MsgButtons::YesNo, MsgResult::Yes},
      {&english, "j", MsgButtons::YesNoCancel, MsgResult::Cancel},
      {&english, "N", MsgButtons::YesNoCancel, MsgResult::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.m == &german ? "de " : "en ") + "\"" + c.typed + "\"");
    EXPECT_EQ(ui::TerminalDesktop::Answer(c.typed, c.buttons, *c.m), c.answer);
  }
}

// The translators' guide says where every entry and caption of the English file appears.
TEST(EveryText, TheGuideSaysWhereEachTextAppears) {
  const std::string guide = FileBytes(std::string(QM_SOURCE_DIR) + "/lang/README.md");
  const size_t captions = guide.find("### Captions"), messages = guide.find("### Messages");
  ASSERT_NE(captions, std::string::npos);
  ASSERT_NE(messages, std::string::npos);
  // The first column of each table row: "`A`, `B`" or "1, 2, 13-17".
  std::set<std::string> keys;
  std::set<int> numbers;
  static const std::regex row(R"(\n\| ([^|]+) \|)");
  for (auto it =
           std::sregex_iterator(guide.begin() + static_cast<long>(captions), guide.end(), row);
       it != std::sregex_iterator(); ++it) {
    const std::string cell = (*it)[1];
    const bool in_messages = static_cast<size_t>(it->position() + captions) > messages;
    static const std::regex key("`([A-Za-z0-9]+)`"), range(R"((\d+)(?:-(\d+))?)");
    if (!in_messages) {
      for (auto k = std::sregex_iterator(cell.begin(), cell.end(), key);
           k != std::sregex_iterator(); ++k)
        keys.insert((*k)[1]);
      continue;
    }
    for (auto r = std::sregex_iterator(cell.begin(), cell.end(), range);
         r != std::sregex_iterator(); ++r) {
      const int from = std::stoi((*r)[1]);
      const int to = (*r)[2].matched ? std::stoi((*r)[2]) : from;
      for (int n = from; n <= to; ++n) numbers.insert(n);
    }
  }
  for (const LanguageLine& l : ReadKeyLines(ShippedLanguagePath("english.lng"))) {
    if (l.key == settings::kLocaleKey) continue;
    if (IsEntryKey(l.key)) {
      const int n = std::stoi(l.key);
      // The entries shown nowhere are named in a sentence of their own.
      if (n == 14 || n == 19 || n == 35 || n == 51) continue;
      EXPECT_TRUE(numbers.count(n)) << "the guide does not say where message " << n << " appears";
    } else {
      EXPECT_TRUE(keys.count(l.key)) << "the guide does not say where " << l.key << " appears";
    }
  }
}

// Tests name some lines by constants; each is the built-in text of the entry the program shows.
TEST(EveryText, TheNamedLinesAreTheEntriesTheProgramShows) {
  const auto& m = settings::MessageTable::BuiltIn();
  EXPECT_EQ(m[261], connection::kPasswordNotHeldLine);
  EXPECT_EQ(m[262], connection::kAgentNoKeyLine);
  EXPECT_EQ(m[263], connection::kAgentNoPassphraseLine);
  EXPECT_EQ(m[264], connection::kPassphraseNotHeldLine);
  EXPECT_EQ(m[265], connection::kNetworkBackLine);
}

TEST(EveryText, UnmarkedProseFindsATextOutsideTheTable) {
  struct Case {
    const char* text;
    bool marked;
  };
  const Case cases[] = {
      {"\u27e6Connected to\u27e7: srv", true},
      {"\u27e6Store it with \"%1\"\u27e7 quillmarsh-passwd work", true},
      {"Connected to: srv", false},
      {"\u27e6The password could not be kept\u27e7; the session was not started.", false},
      {"", false},
  };
  for (const Case& tc : cases) EXPECT_EQ(UnmarkedProse(tc.text).empty(), tc.marked) << tc.text;
  EXPECT_EQ(EnglishWordIn("Verbindung ist stabil"), "");
  EXPECT_EQ(EnglishWordIn("Verbindung is stable"), "is");
}

}  // namespace
}  // namespace qm::test

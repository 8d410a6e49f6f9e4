// Where the program keeps its files: QUILLMARSH_HOME, a portable copy's own directory, or the
// user's configuration directory for an installed program; and the shipped read-only files
// found in the install's data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "settings/app_dir_texts.h"
#include "settings/language.h"
#include "settings/message_table.h"
#include "support/harness.h"
#include "ui/form.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using platform::AppDirSource;

// Returns 0 when stat fails, so a missing path fails a comparison with 0700 instead of ending the
// test. The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so an
// expected 0700 also says that none of those is set.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Language files are UTF-16 with a byte-order mark; these texts are plain ASCII.
std::string LanguageFile(const std::string& ascii) {
  // The mark FF FE announces little-endian order, so each character follows as its own byte and
  // then a zero byte: "L" becomes 4C 00. This holds only for characters below 0x80.
  std::string out = "\xFF\xFE";
  for (char ch : ascii) {
    out += ch;
    out += '\0';
  }
  return out;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable, while "" sets it to an empty text. setenv copies the value,
  // so a temporary's c_str() may be passed; the name is kept as a bare pointer and must outlive
  // the object, as a literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the text getenv
    // returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was unset before is removed again and not left empty, so later tests see the
  // same environment as earlier ones.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ChooseAppDir, FollowsTheOverrideThenAPortableCopyThenTheConfigDirectory) {
  struct Case {
    const char* what;
    // nullopt stands for an unset variable and "" for one set to nothing; the rows expect both to
    // lead on to the next choice.
    std::optional<std::string> override_;
    bool writable, installed;
    std::string xdg, home;
    std::string dir;
    AppDirSource source;
  };
  // The rows fix the order: a non-empty override, then the executable's directory if it is
  // writable and not installed, then an absolute XDG_CONFIG_HOME, then .config below the home
  // directory. The row for root has both flags set, which shows that "installed" outweighs
  // "writable". With neither a home nor XDG_CONFIG_HOME the directory is empty, though the source
  // is still ConfigDir.
  const std::vector<Case> cases = {
      {"override wins over a portable copy", "/srv/qm", true, false, "/x", "/h", "/srv/qm/",
       AppDirSource::Override},
      {"override keeps its slash", "/srv/qm/", false, true, "", "/h", "/srv/qm/",
       AppDirSource::Override},
      {"empty override is no override", "", true, false, "", "/h", "/opt/q/",
       AppDirSource::ExecutableDir},
      {"portable copy", std::nullopt, true, false, "/x", "/h", "/opt/q/",
       AppDirSource::ExecutableDir},
      {"not writable", std::nullopt, false, false, "", "/h", "/h/.config/quillmarsh/",
       AppDirSource::ConfigDir},
      {"installed, writable as root", std::nullopt, true, true, "", "/root",
       "/root/.config/quillmarsh/", AppDirSource::ConfigDir},
      {"XDG_CONFIG_HOME", std::nullopt, false, true, "/cfg", "/h", "/cfg/quillmarsh/",
       AppDirSource::ConfigDir},
      {"XDG_CONFIG_HOME with slash", "", false, false, "/cfg/", "/h/", "/cfg/quillmarsh/",
       AppDirSource::ConfigDir},
      {"relative XDG_CONFIG_HOME is ignored", std::nullopt, false, false, "cfg", "/h",
       "/h/.config/quillmarsh/", AppDirSource::ConfigDir},
      {"no home at all", std::nullopt, false, false, "", "", "", AppDirSource::ConfigDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::AppDirInputs in;
    in.home_override = c.override_;
    in.exe_dir = "/opt/q/";
    in.exe_dir_writable = c.writable;
    in.exe_dir_installed = c.installed;
    in.xdg_config_home = c.xdg;
    in.home = c.home;
    const platform::AppDirChoice got = platform::ChooseAppDir(in);
    EXPECT_EQ(got.dir, c.dir);
    EXPECT_EQ(got.source, c.source);
  }
}

TEST(MakeDirs, CreatesMissingParentsOwnerOnlyWhateverTheUmaskAndLeavesExistingOnesAlone) {
  TempDir dir;
  // Set to 0755 so that a MakeDirs which also tightened existing parents would show up in the
  // check of this directory below.
  chmod(dir.path().c_str(), 0755);
  // Under 022 a plain mkdir with 0700 already gives 0700. Under 0277 it would give 0500, in which
  // an ordinary user cannot create the next level, so each new directory needs its mode corrected
  // before the one below it is made.
  for (mode_t mask : {mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // The mask is printed in decimal, giving "m18" and "m191", so each round starts with a tree
    // that does not exist yet.
    const std::string top = dir.path() + "m" + std::to_string(mask);
    const mode_t old = umask(mask);
    platform::DirProblem problem;
    const bool ok = platform::MakeDirs(top + "/a/b/", 0700, &problem);
    // The umask belongs to the whole process. It is restored before the assertion, since a failing
    // ASSERT_TRUE returns at once and would leave the mask in force for later tests.
    umask(old);
    ASSERT_TRUE(ok) << problem.path << ": " << problem.error;
    for (const std::string& d : {top, top + "/a", top + "/a/b"}) EXPECT_EQ(ModeOf(d), 0700u) << d;
    EXPECT_EQ(ModeOf(dir.path()), 0755u);
    EXPECT_TRUE(platform::MakeDirs(top + "/a/b", 0700, &problem)) << "an existing directory";
  }
}

TEST(MakeDirs, AFileInTheWayIsAnErrorNamingIt) {
  TempDir dir;
  const std::string file = dir.Write("plain", "x");
  // The file stands in the way once as a parent and once as the last component. Both must report
  // ENOTDIR and the file's own path, although a bare mkdir on an existing file reports EEXIST.
  for (const std::string& target : {file + "/sub/", file}) {
    SCOPED_TRACE(target);
    platform::DirProblem problem;
    EXPECT_FALSE(platform::MakeDirs(target, 0700, &problem));
    EXPECT_EQ(problem.path, file);
    EXPECT_EQ(problem.error, ENOTDIR);
  }
}

TEST(IsWritableDir, FollowsThePermissionsForAnOrdinaryUser) {
  // Root is not held back by permission bits, so the expectation for mode 0555 would fail there.
  if (geteuid() == 0) GTEST_SKIP() << "root may write to any directory";
  TempDir dir;
  EXPECT_TRUE(platform::IsWritableDir(dir.path()));
  chmod(dir.path().c_str(), 0555);
  EXPECT_FALSE(platform::IsWritableDir(dir.path()));
  // Write permission has to come back before the next line can create its file. That file shows
  // that a path which is no directory does not count, even when it can be written.
  chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(platform::IsWritableDir(dir.Write("f", "")));
}

TEST(ResolveAppDir, TheOverrideIsCreatedOwnerOnlyAndAnUnusableOneIsAnError) {
  settings::MessageTable m;
  m.SetBuiltIn();
  TempDir dir;
  // Neither "qm" nor "home" exists, and the value has no final slash: the call must create both
  // levels and return the path with the slash added.
  const std::string home = dir.path() + "qm/home";
  {
    ScopedEnv env("QUILLMARSH_HOME", home.c_str());
    std::string error;
    EXPECT_EQ(settings::ResolveAppDir(m, &error), home + "/") << error;
    EXPECT_EQ(ModeOf(home), 0700u);
  }
  const std::string file = dir.Write("plain", "x");
  {
    // "plain" is a file, so nothing can be created below it. The error must name both that path
    // and the variable, so that the user knows which setting to change.
    ScopedEnv env("QUILLMARSH_HOME", (file + "/qm").c_str());
    std::string error;
    EXPECT_EQ(settings::ResolveAppDir(m, &error), std::nullopt);
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find("QUILLMARSH_HOME"), std::string::npos) << error;
  }
  {
    // Empty means unset: the test program's own directory, a build directory, when this user
    // may write there.
    ScopedEnv env("QUILLMARSH_HOME", "");
    // Keeps the fallback inside the temporary directory, so the test does not touch the real
    // configuration directory of whoever runs it.
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() + "xdg").c_str());
    const std::string exe = platform::ExecutableDir();
    EXPECT_EQ(settings::ResolveAppDir(m, nullptr),
              platform::IsWritableDir(exe) ? exe : dir.path() + "xdg/quillmarsh/");
  }
}

TEST(ShippedFiles, AppDirWinsAndEveryNameIsListedOnce) {
  // Each name that is looked up exists in two places, apart from "none.txt", so the order of the
  // search decides the result.
  TempDir app, data1, data2;
  app.Write("readme.txt", "mine");
  data1.Write("readme.txt", "shipped");
  data1.Write("only-shipped.txt", "shipped");
  data2.Write("only-shipped.txt", "later");
  const std::vector<std::string> dirs = {data1.path(), data2.path()};
  EXPECT_EQ(platform::FindShippedFile(app.path(), dirs, "readme.txt"), app.path() + "readme.txt");
  EXPECT_EQ(platform::FindShippedFile(app.path(), dirs, "only-shipped.txt"),
            data1.path() + "only-shipped.txt");
  // A file found nowhere comes back as its path in AppDir and not as an empty text.
  EXPECT_EQ(platform::FindShippedFile(app.path(), dirs, "none.txt"), app.path() + "none.txt");

  app.Write("a.lng", "");
  data1.Write("a.lng", "");
  data1.Write("b.lng", "");
  data2.Write("b.lng", "");
  data2.Write("c.lng", "");
  auto names = platform::ListShippedFiles(app.path(), dirs, ".lng");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "a.lng");
  // Only AppDir's own name has a fixed place, the first. The others are sorted because their order
  // is left open; the size assertion above keeps begin() + 1 within the list.
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names[1], "b.lng");
  EXPECT_EQ(names[2], "c.lng");
}

TEST(ShippedFiles, AnInstallFindsItsDataDirectoryBesideItsBinDirectory) {
  TempDir prefix;
  const std::string bin = prefix.path() + "bin/", data = prefix.path() + "share/quillmarsh/";
  fs::create_directories(bin);
  // Taken before the data directory exists, and used again below as the list to expect when the
  // sibling directory plays no part. Comparing with it, not with an empty list, allows for
  // directories that do not depend on the prefix.
  const auto without = platform::ShippedDataDirs(bin);
  EXPECT_EQ(std::find(without.begin(), without.end(), data), without.end());
  fs::create_directories(data);
  const auto with = platform::ShippedDataDirs(bin);
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(with[0], data);
  EXPECT_EQ(platform::ShippedDataDirs(prefix.path()), without) << "not a bin directory";
}

// The window's language list and the Readme tab see the shipped files, AppDir's copy first.
TEST(ShippedFiles, LanguagesAndTheReadmeComeFromTheDataDirectoryToo) {
  Harness h;
  TempDir data;
  // Replaces the list after the harness has built the form, so only the temporary directory is
  // searched besides AppDir.
  h.form.state().DataDirs = {data.path()};
  data.Write("readme.txt", "Shipped readme\n");
  data.Write("deutsch.lng", LanguageFile("Language: Deutsch\r\nTabSheet1=Zustand\r\n"));
  data.Write("fr.lng", LanguageFile("Language: Francais\r\n"));
  h.dir.Write("fr.lng", LanguageFile("Language: Mon francais\r\n"));

  // Clicking the page control with tag 4 makes the form fill the memo. The lambda repeats the
  // click on each call, so the second call sees the readme added in between.
  auto readme = [&h] {
    h["PageControl1"].SetTag(4);
    h["PageControl1"].Click();
    return h["readmemo"].Lines();
  };
  EXPECT_EQ(readme(), std::vector<std::string>{"Shipped readme"});
  h.dir.Write("readme.txt", "My own readme\n");
  EXPECT_EQ(readme(), std::vector<std::string>{"My own readme"});

  settings::LanguageContext& lang = h.form.language_context();
  settings::ComboBox1DropDown(lang);
  auto items = h["ComboBox1"].items;
  std::sort(items.begin(), items.end());
  // "fr.lng" lies in both directories but gives one entry, named by the Language line of AppDir's
  // copy.
  EXPECT_EQ(items, (std::vector<std::string>{"Deutsch", "Mon francais"}));

  settings::LoadLanguage(lang, "deutsch");
  EXPECT_EQ(h.form.state().LanguageFile, "deutsch.lng");
  EXPECT_EQ(h["TabSheet1"].Caption(), "Zustand");
  // The choice itself is the user's: it is written to AppDir.
  EXPECT_EQ(settings::SaveLang(lang), std::nullopt);
  EXPECT_NE(h.dir.Read("quillmarsh_lng.ini").find("deutsch.lng"), std::string::npos);
}

// Runs `command` through the shell; the exit code, or -1 when it did not exit.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy of a program in `prefix`bin/, installed (with `prefix`share/quillmarsh/) or not.
std::string CopyProgram(const std::string& prefix, const char* program, const char* name,
                        bool installed) {
  fs::create_directories(prefix + "bin");
  // This directory beside bin/ is all that makes the copy count as installed. The prefix must end
  // in a slash, because the names are simply appended.
  if (installed) fs::create_directories(prefix + "share/quillmarsh");
  const std::string copy = prefix + "bin/" + name;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  return copy;
}

TEST(AppDirOfThePrograms, ThePasswordGoesWhereTheProgramDirectoryIs) {
  struct Case {
    const char* what;
    bool installed;
    const char* env;       // assignments for env(1), with @ standing for the temporary directory
    const char* expected;  // the directory that receives quillmarsh.ini, below @
  };
  const std::vector<Case> cases = {
      {"portable", false, "XDG_CONFIG_HOME=@xdg", "prefix/bin/"},
      {"installed, XDG_CONFIG_HOME", true, "XDG_CONFIG_HOME=@xdg", "xdg/quillmarsh/"},
      {"installed, no XDG_CONFIG_HOME", true, "", "home/.config/quillmarsh/"},
      {"installed, empty QUILLMARSH_HOME", true, "QUILLMARSH_HOME=", "home/.config/quillmarsh/"},
      {"installed, QUILLMARSH_HOME", true, "QUILLMARSH_HOME=@own XDG_CONFIG_HOME=@xdg", "own/"},
      {"portable, QUILLMARSH_HOME", false, "QUILLMARSH_HOME=@own/ XDG_CONFIG_HOME=@xdg", "own/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    fs::create_directories(tmp.path() + "home");
    const std::string program =
        CopyProgram(tmp.path() + "prefix/", QM_PASSWD_BIN, "quillmarsh-passwd", c.installed);
    std::string env = c.env;
    // Each pass replaces the first "@" left, so a row with two assignments takes two passes. The
    // loop ends only because the temporary path itself contains no "@".
    for (size_t at; (at = env.find('@')) != std::string::npos;) env.replace(at, 1, tmp.path());
    // Both variables are cleared first, so only the row's assignments count. The pipeline's exit
    // code is that of its last command, the password tool.
    const std::string cmd = "printf 'pw\\n' | env -u QUILLMARSH_HOME -u XDG_CONFIG_HOME HOME='" +
                            tmp.path() + "home' " + env + " '" + program + "'";
    ASSERT_EQ(Shell(cmd), 0) << cmd;
    const std::string dir = tmp.path() + c.expected;
    EXPECT_TRUE(platform::FileExists(dir + "quillmarsh.ini")) << dir;
    int inis = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
      if (e.path().filename() == "quillmarsh.ini") ++inis;
    EXPECT_EQ(inis, 1) << "one settings file, nowhere else";
    // The portable bin/ was made by the test under its own umask; the other directories are
    // created by the program and must be 0700.
    if (std::string(c.expected) != "prefix/bin/") {
      EXPECT_EQ(ModeOf(dir), 0700u);
    }
  }
}

TEST(AppDirOfThePrograms, ADirectoryThatCannotBeCreatedEndsTheProgramsWithAReason) {
  TempDir tmp, prefix;
  const std::string file = tmp.Write("plain", "x");
  const std::string passwd = CopyProgram(prefix.path(), QM_PASSWD_BIN, "quillmarsh-passwd", true);
  const std::string headless =
      CopyProgram(prefix.path(), QM_HEADLESS_BIN, "quillmarsh-headless", true);
  for (const std::string& program : {passwd, headless}) {
    SCOPED_TRACE(program);
    const std::string err = tmp.path() + "stderr";
    EXPECT_EQ(Shell("env -u QUILLMARSH_HOME XDG_CONFIG_HOME='" + file + "' '" + program +
                    "' </dev/null >/dev/null 2>'" + err + "'"),
              1);
    const std::string said = tmp.Read("stderr");
    EXPECT_NE(said.find(fs::path(program).filename().string() + ": "), std::string::npos) << said;
    EXPECT_NE(said.find(file + "/quillmarsh"), std::string::npos) << said;
    // The second run truncates the same stderr file, so the text read next belongs to this run
    // alone.
    EXPECT_EQ(Shell("env QUILLMARSH_HOME='" + file + "/own' '" + program +
                    "' </dev/null >/dev/null 2>'" + err + "'"),
              1);
    EXPECT_NE(tmp.Read("stderr").find(file + "/own"), std::string::npos) << tmp.Read("stderr");
  }
}

// An installed headless program under QUILLMARSH_HOME: the settings, both tunnel lists, the
// key file and the language choice are all taken from there (the language file itself from
// the install's data directory), the settings written back there, and nothing anywhere else.
TEST(AppDirOfThePrograms, TheHeadlessProgramKeepsEveryFileInQuillmarshHome) {
  TempDir tmp, prefix;
  const std::string headless =
      CopyProgram(prefix.path(), QM_HEADLESS_BIN, "quillmarsh-headless", true);
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // program starts. Writing a std::string goes by its size, so the zero bytes of UTF-16 are kept.
  std::ofstream(prefix.path() + "share/quillmarsh/deutsch.lng")
      << LanguageFile("Language: Deutsch\r\n25=Verbinden\r\n");
  const std::string home = tmp.path() + "qmhome/";
  fs::create_directories(home);
  // A client that notes its arguments and fails at once, so the program ends by itself.
  const std::string client =
      tmp.Write("client", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tmp.path() + "args'\nexit 1\n");
  chmod(client.c_str(), 0755);
  // Reconnect=0 lets the run end after the client's first failure, and the script named as
  // Executable takes the place of a real client. This file must be written before the password
  // tool runs, since opening it here truncates it.
  std::ofstream(home + "quillmarsh.ini")
      << "[Connection]\nHost=127.0.0.1\nPort=1\nUsername=u\nUseKeyfile=1\nReconnect=0\n"
         "EnableEchoPing=0\nEnableLoopPing=0\nExecutable="
      << client << "\n";
  std::ofstream(home + "localports.txt") << "64101:127.0.0.1:64102\n";
  std::ofstream(home + "quillmarsh_lng.ini") << "[Language]\nLanguage=deutsch.lng\n";
  std::ofstream(home + "keyfile.ppk") << "not a key\n";
  // The key's pass phrase, stored by the password tool into the same directory.
  const std::string passwd = CopyProgram(prefix.path(), QM_PASSWD_BIN, "quillmarsh-passwd", true);
  ASSERT_EQ(Shell("printf 'phrase\\n' | env QUILLMARSH_HOME='" + home + "' '" + passwd + "'"), 0);

  // A program that hangs is stopped after 60 seconds with exit code 124, which fails the check for
  // 1 below.
  const std::string cmd = "cd '" + tmp.path() + "' && env QUILLMARSH_HOME='" + home +
                          "' XDG_CONFIG_HOME='" + tmp.path() + "xdg' timeout 60 '" + headless +
                          "' </dev/null >out 2>&1";
  EXPECT_EQ(Shell(cmd), 1) << tmp.Read("out");
  const std::string out = tmp.Read("out");
  EXPECT_NE(out.find("Language: Deutsch"), std::string::npos) << out;
  const std::string args = tmp.Read("args");
  // The script prints one argument per line, so this text proves that the key path directly
  // follows "-i" as a single argument.
  EXPECT_NE(args.find("-i\n" + home + "keyfile.ppk\n"), std::string::npos) << args;
  EXPECT_NE(args.find("64101:127.0.0.1:64102"), std::string::npos) << args;
  // A session's start writes the settings and both lists back, complete.
  EXPECT_NE(tmp.Read("qmhome/quillmarsh.ini").find("PINGPort=64000"), std::string::npos);
  // The test never wrote this list, so its presence shows that the program did.
  EXPECT_TRUE(platform::FileExists(home + "remoteports.txt"));
  EXPECT_FALSE(fs::exists(tmp.path() + "xdg"));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(prefix.path() + "bin"))
    beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"quillmarsh-headless", "quillmarsh-passwd"}));
}

}  // namespace
}  // namespace qm::test

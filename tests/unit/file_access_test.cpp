// Files closed to other users: what holds a password, the log and the lock are owner-only
// whatever existed before, a link planted at the log's or the lock's path is refused, and a
// program directory that others can change is named and its plink is not launched.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/instance_lock.h"
#include "app/status_log.h"
#include "connection/command_line.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "settings/app_dir_texts.h"
#include "settings/ini_file.h"
#include "support/harness.h"
#include "ui/main_window.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Used below as both user id and group id when a path is given away; the setpriv command in
// AnotherUserCannotReadTheSettingsOrTheLog spells out the same number.
constexpr uid_t kNobody = 65534;

// lstat judges a link itself, not the file it points to. The mask drops the file type but keeps
// the setuid, setgid and sticky bits, so 01777 stays distinct from 0777. A path that cannot be
// examined gives 0, the same as a file with no permissions at all.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives the command's exit code, or -1 when the shell was ended by a signal or could not be
// started. Callers put paths between single quotes, so a path that itself holds a single quote
// would break the command.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The status log of a window model, writing to `log_file`.
struct LogWriter {
  platform::Controls controls;
  settings::MessageTable messages;
  settings::ProgramState state;
  FakeClock clock;
  ScriptedDesktop desktop;
  // Built from references to the five members above, so it has to stay declared after them:
  // members are constructed in the order of declaration.
  app::StatusLog log{controls, messages, state, clock, desktop};
  explicit LogWriter(const std::string& log_file) {
    ui::CreateMainWindowControls(controls);
    messages.SetBuiltIn();
    // Set only after `log` has been constructed, so these tests rely on the log taking the file
    // name from the state when a line is added.
    state.LogFileName = log_file;
  }
};

bool WriteSettings(const std::string& path) {
  return settings::IniFile(path).WriteString("Connection", "Password", "012345678");
}

// The tool gets the password on its standard input and finds the settings through QUILLMARSH_HOME.
// The status of a pipeline is that of its last command, so true means that the tool itself exited
// with 0.
bool RunPasswdTool(const std::string& dir) {
  return Shell("printf 'S3cret\\n' | QUILLMARSH_HOME='" + dir +
               "' '" QM_PASSWD_BIN "' 2>/dev/null") == 0;
}

// True only if the memo holds exactly one line. A failed write puts a message of its own there, as
// the test with the planted links shows, so the count also proves that the log file could be
// written.
bool WriteLog(const std::string& path) {
  LogWriter w(path);
  w.log.AddStatusLine("Connection is stable");
  return w.controls["StatusMemo"].Lines().size() == 1;
}

// Reports only whether the lock was obtained; the result of Acquire is not kept. The caller then
// looks at the file that is left at `path`.
bool TakeLock(const std::string& path) {
  app::InstanceLock::Status status;
  return app::InstanceLock::Acquire(path, &status) != nullptr;
}

TEST(FileModes, WhatHoldsAPasswordTheLogAndTheLockAreOwnerOnlyWhateverWasThereBefore) {
  struct Case {
    const char* what;
    const char* name;
    unsigned before;  // 0: the file does not exist yet
    // Gets both the directory and the file, because the passwd tool is pointed at a home directory
    // while the other writers take the file itself. Each lambda below ignores the argument it has
    // no use for.
    std::function<bool(const std::string& dir, const std::string& path)> write;
  };
  auto settings = [](const std::string&, const std::string& path) { return WriteSettings(path); };
  auto passwd = [](const std::string& dir, const std::string&) { return RunPasswdTool(dir); };
  auto log = [](const std::string&, const std::string& path) { return WriteLog(path); };
  auto lock = [](const std::string&, const std::string& path) { return TakeLock(path); };
  const std::vector<Case> cases = {
      {"settings, new", "quillmarsh.ini", 0, settings},
      {"settings, made by hand readable by all", "quillmarsh.ini", 0644, settings},
      {"settings, group may write", "quillmarsh.ini", 0660, settings},
      {"settings, executable by all", "quillmarsh.ini", 0755, settings},
      {"quillmarsh-passwd, new", "quillmarsh.ini", 0, passwd},
      {"quillmarsh-passwd, made by hand readable by all", "quillmarsh.ini", 0644, passwd},
      {"log file, new", "tunnel.log", 0, log},
      {"log file, readable by all", "tunnel.log", 0644, log},
      {"lock file, new", "quillmarsh.lock", 0, lock},
      {"lock file, readable by all", "quillmarsh.lock", 0644, lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that a file from an earlier case cannot stand in for "does
    // not exist yet".
    TempDir dir;
    const std::string path = dir.path() + c.name;
    if (c.before) {
      // Settings start with a section and a host but no password; the log and the lock start
      // empty. The chmod that follows sets the exact mode, whatever the umask took away when the
      // file was created.
      dir.Write(c.name, c.name == std::string("quillmarsh.ini") ? "[Connection]\nHost=srv\n" : "");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    }
    ASSERT_TRUE(c.write(dir.path(), path));
    // The same result for each starting mode: 0644, 0660 and 0755 all lose their group, other and
    // execute bits.
    EXPECT_EQ(ModeOf(path), 0600u);
    // No temporary file is left beside it.
    int files = 0;
    // The comparison adds 1 for each entry that is not the written file itself.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.path() != path;
    EXPECT_EQ(files, 0);
  }
}

TEST(FileModes, ALinkPlantedAtTheLogOrTheLockIsRefusedNotFollowed) {
  TempDir dir;
  // Both links lead to this one empty file that all may read. If either writer followed its link,
  // the text or the mode checked at the end would differ.
  const std::string target = dir.Write("elsewhere", "");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  const std::string log = dir.path() + "tunnel.log", lock = dir.path() + "quillmarsh.lock";
  ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);

  LogWriter w(log);
  w.log.AddStatusLine("Connection is stable");
  // The refusal is reported as the last line of the memo. Its time stamp can be compared literally
  // because the log runs on a FakeClock.
  EXPECT_EQ(w.controls["StatusMemo"].Lines().back(),
            "[23:59:07 03/02] Unable to write to log file " + log);
  app::InstanceLock::Status status;
  EXPECT_FALSE(app::InstanceLock::Acquire(lock, &status));
  EXPECT_EQ(status, app::InstanceLock::Status::Unavailable);

  EXPECT_EQ(dir.Read("elsewhere"), "");
  EXPECT_EQ(ModeOf(target), 0644u);
}

TEST(FileModes, AnotherUserCannotReadTheSettingsOrTheLog) {
  // Changing to another user id takes root, so an ordinary run skips the test instead of failing
  // it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  if (Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
  TempDir dir;
  // Every directory on the way may be passed by anyone: only the files' own modes can refuse.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Made readable by all on purpose: unless the tool narrows the mode while storing the password,
  // the other user could read the file below.
  const std::string ini = dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\n");
  ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
  ASSERT_TRUE(RunPasswdTool(dir.path()));
  const std::string log = dir.path() + "tunnel.log";
  ASSERT_TRUE(WriteLog(log));
  // The group is changed and the supplementary groups are dropped as well; otherwise root's groups
  // could still give access.
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // Proof that the way is open: another user reads a file that is meant for all.
  const std::string open_file = dir.Write("readme.txt", "for all\n");
  ASSERT_EQ(chmod(open_file.c_str(), 0644), 0);
  // This must succeed first, because the checks below accept any non-zero exit: a setpriv that did
  // not work would otherwise look like a refused read.
  ASSERT_EQ(Shell(as_nobody + "cat '" + open_file + "' >/dev/null 2>&1"), 0);
  for (const std::string& file : {ini, log}) {
    SCOPED_TRACE(file);
    EXPECT_NE(Shell(as_nobody + "cat '" + file + "' >/dev/null 2>&1"), 0);
  }
}

TEST(OpenToOthers, NamesWhoElseCouldChangeADirectoryOrAFile) {
  struct Case {
    const char* what;
    unsigned mode;
    bool nobody_owns;  // root only
    const char* why;   // the start of the reason; "" when closed to others
  };
  const Case cases[] = {
      {"owner only", 0700, false, ""},
      {"readable by all", 0755, false, ""},
      {"writable by everyone", 0777, false, "writable by everyone"},
      {"sticky does not make it safe", 01777, false, "writable by everyone"},
      {"others may write, group may not", 0702, false, "writable by everyone"},
      {"owned by another user", 0700, true, "owned by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a path to another user takes root. Only this case is left out, the others still run.
    if (c.nobody_owns && geteuid() != 0) continue;
    TempDir dir;
    const std::string file = dir.Write("plink", "#!/bin/sh\n");
    // The same rule is checked on a directory and on a file inside it, each with the case's mode
    // and owner.
    for (const std::string& path : {dir.path(), file}) {
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.nobody_owns) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
      }
      const std::string why = settings::OpenToOthers(path, settings::MessageTable::BuiltIn());
      // An empty prefix would match any reason at all, so the closed cases need an exact
      // comparison. The others compare only the start, since "owned by " is followed by text that
      // depends on the system.
      if (*c.why == '\0')
        EXPECT_EQ(why, "") << path;
      else
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << path << ": " << why;
    }
    if (c.nobody_owns) {
      EXPECT_EQ(chown(dir.path().c_str(), 0, 0), 0);
    }
  }
}

TEST(OpenToOthers, AGroupThatOthersBelongToCountsAndTheUsersOwnGroupDoesNot) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const group* own = getgrgid(me->pw_gid);
  ASSERT_NE(own, nullptr);
  // The group counts as the user's own if it bears the user's name and lists no further members:
  // user "ann" with an empty group "ann" qualifies, a primary group "users" does not. It is worked
  // out here because a later getgr call may overwrite the record `own` points to.
  const bool private_group = std::string(own->gr_name) == me->pw_name &&
                             (own->gr_mem == nullptr || own->gr_mem[0] == nullptr);
  // A directory made below a setgid directory inherits that directory's group, so the group is set
  // explicitly.
  ASSERT_EQ(chown(dir.path().c_str(), geteuid(), me->pw_gid), 0);
  // Holds for whichever account runs the tests: a directory with mode 0770 is closed exactly when
  // the group is private.
  EXPECT_EQ(settings::OpenToOthers(dir.path(), settings::MessageTable::BuiltIn()).empty(),
            private_group)
      << settings::OpenToOthers(dir.path(), settings::MessageTable::BuiltIn());
  if (geteuid() != 0) return;
  // The nogroup group of the system is no group of root's own.
  const group* shared = getgrnam("nogroup");
  if (!shared) return;
  ASSERT_EQ(chown(dir.path().c_str(), 0, shared->gr_gid), 0);
  EXPECT_EQ(settings::OpenToOthers(dir.path(), settings::MessageTable::BuiltIn()),
            "writable by the group nogroup");
}

TEST(DefaultExecutable, APlinkOthersCanChangeIsNotLaunched) {
  struct Case {
    const char* what;
    unsigned dir_mode, plink_mode;
    bool refused;
  };
  const Case cases[] = {
      {"closed directory and file", 0700, 0755, false},
      {"directory writable by everyone", 0777, 0755, true},
      {"directory writable by everyone, sticky", 01777, 0755, true},
      {"plink writable by everyone", 0755, 0777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string plink = dir.Write("plink", "#!/bin/sh\n");
    ASSERT_EQ(chmod(plink.c_str(), c.plink_mode), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
    std::string why;
    // A refused plink comes back as the bare name, to be looked up on PATH; an accepted one as its
    // full path in the program directory.
    EXPECT_EQ(connection::DefaultExecutable(dir.path(), &why), c.refused ? "plink" : plink);
    // A reason is given exactly when the program directory's plink is passed over.
    EXPECT_EQ(why.empty(), !c.refused) << why;
    if (c.refused) {
      EXPECT_NE(why.find("plink is taken from PATH"), std::string::npos) << why;
    }
  }
}

TEST(DefaultExecutable, TheSessionSaysWhyTheProgramDirectorysPlinkIsNotLaunched) {
  Harness h;
  h.launcher.Add([] {
    FakeScript s;
    // Lets the fake client end, so that the wait for the end of the session can finish.
    s.exit_at_poll = 1;
    return s;
  }());
  h.dir.Write("plink", "#!/bin/sh\n");
  // The file itself is closed to others, so only the directory's mode 0777 can be the reason.
  ASSERT_EQ(chmod((h.dir.path() + "plink").c_str(), 0755), 0);
  ASSERT_EQ(chmod(h.dir.path().c_str(), 0777), 0);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  ASSERT_GE(h.launcher.Launches(), 1);
  EXPECT_EQ(h.launcher.Argv(0).at(0), "plink");
  const auto texts = h.Texts();
  const std::string said = "The program directory " + h.dir.path() +
                           " can be changed by other users (writable by everyone): its plink is "
                           "not launched; plink is taken from PATH";
  // Exactly one such line: neither missing nor repeated within the session.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), said), 1) << ::testing::PrintToString(texts);
  chmod(h.dir.path().c_str(), 0700);
}

TEST(AppDirWarning, EveryProgramWarnsOfAProgramDirectoryOthersCanChange) {
  TempDir dir;
  // A directory of its own below the temporary one, so its mode can be opened up while the
  // captured error output lies outside it.
  const std::string home = dir.path() + "home";
  fs::create_directories(home);
  for (unsigned mode : {0700u, 0777u}) {
    // Printed in decimal in a failure message: 0700 appears as 448 and 0777 as 511.
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(home.c_str(), mode), 0);
    // quillmarsh-passwd, and the headless program on a profile without a server, end at once.
    for (const std::string& program : {std::string(QM_PASSWD_BIN), std::string(QM_HEADLESS_BIN)}) {
      SCOPED_TRACE(program);
      const std::string err = dir.path() + "err";
      // The exit code is ignored, since only the error output matters here. The redirection
      // empties the file on each run, so a warning from an earlier run is not counted again.
      Shell("printf '\\n' | QUILLMARSH_HOME='" + home + "' '" + program + "' >/dev/null 2>'" + err +
            "'");
      const std::string said = dir.Read("err");
      const bool warned =
          said.find(": warning: the program directory " + home +
                    "/ can be changed by other users (writable by everyone)") != std::string::npos;
      EXPECT_EQ(warned, mode == 0777u) << said;
    }
  }
}

TEST(SecureWipe, OverwritesTheWholeBufferAlsoWhatAnEarlierLongerValueLeft) {
  // Long enough to be held in a heap buffer in the usual string implementations, where the shorter
  // value assigned next reuses that buffer.
  std::string secret(100, 'x');
  secret = "Pw-123";  // the buffer still holds the longer value's tail
  const char* buffer = secret.data();
  const size_t room = secret.capacity();
  platform::SecureWipe(secret);
  EXPECT_TRUE(secret.empty());
  // The pointer was taken before the wipe. If the string had changed its buffer, the comparison
  // below would read memory it no longer owns, so the test has to stop here.
  ASSERT_EQ(secret.data(), buffer);
  // Covers the whole capacity, not only the seven characters of the last value.
  EXPECT_EQ(std::string(buffer, room), std::string(room, '\0'));
}

TEST(SecureWipe, TheSessionsPasswordIsGoneOnceTheSessionHasEnded) {
  // The empty string stands for the case with a stored password, where "Pw-123" is expected to be
  // sent; the other value is typed at the prompt.
  for (const char* typed : {"", "Typed-Pw-9"}) {
    SCOPED_TRACE(typed);
    Harness h;
    if (*typed) {
      // Asked for, as when no password is stored.
      h["DecPass"].SetText("");
      h.desktop.prompt_answers.push_back({true, typed});
    }
    h.launcher.Add([] {
      FakeScript s;
      // The prompt comes one poll before the exit, so the session has the chance to answer it
      // while the client still runs.
      s.output_at_poll[1] = "usr@srv's password: ";
      s.exit_at_poll = 2;
      return s;
    }());
    h.Connect();
    ASSERT_TRUE(h.WaitSessionEnd());
    // It was sent, so it was there during the session.
    EXPECT_EQ(h.launcher.Last()->Answers(),
              std::vector<std::string>{std::string(*typed ? typed : "Pw-123") + "\n"});
    EXPECT_EQ(h.form.session().Secret, "");
  }
}

}  // namespace
}  // namespace qm::test

// The tray program in a directory of its own: a copy of the built binary, a profile for the
// fixture's sshd with its password stored scrambled and a log file, and plink's host-key
// cache seeded so that no question comes up.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/scramble.h"
#include "support/e2e_fixture.h"
#include "support/spawn.h"

namespace qm::test {

// The program cannot be asked about the host key here: a first session stores it.
// The [Connection] lines that log in to the fixture's server, its password stored as the
// program stores it; a profile's own lines follow.
inline std::string FixtureLoginIni(int32_t salt1, int32_t salt2) {
  return "[Connection]\nHost=" + Fx("QM_HOST") + "\nPort=" + Fx("QM_PORT") +
         "\nUsername=" + Fx("QM_USER") +
         "\nPassword=" + settings::EncodePassword(Fx("QM_PASSWORD"), salt1, salt2) +
         "\nPasswordSalt1=" + std::to_string(salt1) + "\nPasswordSalt2=" + std::to_string(salt2) +
         "\n";
}

inline void SeedHostKey(TempDir& puttydir) {
  LiveProgram seed;
  seed.desktop.box_answers.push_back(platform::MsgResult::Yes);
  seed.Connect();
  ASSERT_TRUE(seed.WaitFor("plink.exe: Access granted")) << seed.Dump();
  seed.form.connection().DoDisconnect();
  ASSERT_TRUE(seed.WaitSessionEnd()) << seed.Dump();
  std::filesystem::copy_file(seed.puttydir.path() + "sshhostkeys", puttydir.path() + "sshhostkeys");
}

struct TrayProgramDir {
  TempDir dir;
  TempDir puttydir;
  std::string bin = dir.path() + "quillmarsh";
  std::string log_path = dir.path() + "tunnel.log";

  TrayProgramDir() {
    std::filesystem::copy_file(QM_TRAY_BIN, bin);
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all |
                                          std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_exec);
  }
  // A profile that connects at start, without probes, logging to log_path.
  void WriteProfile(const std::string& profile) {
    const int32_t salt1 = 515151, salt2 = -3;
    dir.Write(profile + "-quillmarsh.ini",
              FixtureLoginIni(salt1, salt2) + "FullPathLogfile=" + log_path +
                  "\nAutoStart=1\nEnableLoopPing=0\nEnableEchoPing=0\nVerbose=1\n");
  }
  pid_t Start(const std::vector<std::string>& args, std::vector<std::string> env,
              const std::vector<std::string>& wrapper = {}) {
    env.push_back("PUTTYDIR=" + puttydir.path());
    std::vector<std::string> argv(wrapper);
    argv.push_back(bin);
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, dir.path() + "out.txt", dir.path() + "err.txt", env);
  }
  std::string Log() { return Slurp(log_path); }
  std::string Err() { return Slurp(dir.path() + "err.txt"); }
};

}  // namespace qm::test

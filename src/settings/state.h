// The program-wide values every subsystem shares: where the files are, which profile is
// active, the settings that have no control in the window, and the two closing flags.
// One instance, owned by the window; other threads read only the atomic members.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::settings {

struct ProgramState {
  std::string AppDir;  // with its trailing "/"
  // The install's read-only directories, searched after AppDir for the shipped readme and
  // language files; each with its trailing "/".
  std::vector<std::string> DataDirs;
  std::string BaseCaption = "Quillmarsh";
  std::string ProfilePrefix;  // empty, or the profile name and "-"
  std::string LanguageFile;
  // The chosen language file's "Locale=" line ("de", "pt_BR"): which translations of the
  // readme and of Qt's own texts go with it. Empty for a file without one.
  std::string LanguageLocale;
  bool CloseRequested = false;
  std::atomic<bool> ShuttingDown{false};

  // Settings kept outside the window's controls.
  bool UseBlankPhrase = false;
  bool ShowOnDoubleClick = true;
  std::string Executable;
  std::string FullPathKeyfile;
  // What an import from OpenSSH's configuration keeps beside the record: the server's known
  // host key(s) (fingerprints plink's -hostkey takes, blank-separated), one jump host
  // ("[user@]host[:port]") and its known host key(s). Only the file changes them.
  std::string HostKey, ProxyJump, JumpHostKey;
  std::string EchoPort = "7";
  // The probes' pace in use: the file's PingInterval and PingPause, or the quick pace while
  // QuickProbes ("Find a dead tunnel within seconds") is ticked (ApplyProbePace).
  int32_t PingInterval = 10000;
  int32_t PingPause = 10000;  // ms between probes
  int32_t FilePingInterval = 10000, FilePingPause = 10000;
  // Seconds a launched client has to finish its SSH login (from the launch or the last
  // answer the program gave it) before the attempt counts as failed.
  int32_t LoginTimeout = 60;
  int32_t BackScrollLines = 200;
  std::string LogFileName;
  // PasswordStore=keyring: the password lives in the desktop keyring, not in the file.
  bool KeyringPassword = false;
};

}  // namespace qm::settings

// Start at login: the XDG autostart entry that starts the tray program on a profile when the
// user's desktop session starts.
#pragma once
#include <optional>
#include <string>

namespace qm::platform {

// One argument of an Exec= line: as it is when it needs no quoting, else in double quotes with
// '"', '`', '$' and '\' escaped; then '%' doubled and '\' escaped as a desktop entry's string
// values are.
std::string DesktopExecArgument(const std::string& arg);

struct AutostartEntry {
  std::string program;                  // the tray program's absolute path
  std::string profile;                  // empty: the default profile
  std::optional<std::string> home_dir;  // QUILLMARSH_HOME to pass on, when it was set
};
// The autostart file's name: quillmarsh.desktop, or quillmarsh-PROFILE.desktop.
std::string AutostartFileName(const std::string& profile);
// The desktop entry for `e`.
std::string AutostartFileText(const AutostartEntry& e);
// The autostart directory: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::string AutostartDir();
// The running program's absolute path.
std::string ExecutablePath();
// Writes the profile's entry into `dir` when `on`, removes it otherwise. False when the file
// could not be written or removed, with its path in `error` (and the system's reason, when
// known, after ": ").
bool KeepAutostartEntry(bool on, const std::string& dir, const AutostartEntry& e,
                        std::string* error);

}  // namespace qm::platform

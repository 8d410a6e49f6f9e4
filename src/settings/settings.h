// The active profile's settings: loaded into the window's controls (their working copy) and
// the unit-level variables by ReadINI, stored back by SaveINI, in a fixed order of reads,
// writes and salt draws that the stored password depends on.
#pragma once
#include <optional>
#include <string>

#include "platform/controls.h"
#include "platform/secret_store.h"
#include "settings/message_table.h"
#include "settings/state.h"

namespace qm::settings {

struct SettingsContext {
  platform::Controls& controls;
  const MessageTable& messages;
  ProgramState& state;
  // The desktop keyring; none: choosing it is refused as "not available".
  platform::SecretStore* secrets = nullptr;
};

inline constexpr const char* kSection = "Connection";
inline constexpr const char* kSettingsFile = "quillmarsh.ini";
inline constexpr const char* kLocalPortsFile = "localports.txt";
inline constexpr const char* kRemotePortsFile = "remoteports.txt";

std::string SettingsPath(const ProgramState& state);

void ReadINI(SettingsContext& ctx);

struct SaveResult {
  // "Unable to write to <path>" when a key could not be written; the save stopped there.
  std::optional<std::string> error;
  // Set when the password could not be stored and the previous stored one was kept.
  std::optional<std::string> password_refused;
};
SaveResult SaveINI(SettingsContext& ctx);

// The profile's name as the keyring knows it: empty for the default profile.
std::string KeyringProfile(const ProgramState& state);

// The "Keep password in the keyring" box was switched: moves the password (the field's
// working copy, else the one kept where it lives now) to the other place and records the
// place in the settings file. On a refusal (a locked keyring, no service, a write that
// failed) the password stays where it was, the box is set back, and the returned line says
// why; on success the line says where the password is now.
std::string MovePasswordToKeyring(SettingsContext& ctx);
std::string MovePasswordToFile(SettingsContext& ctx);

// The quick pace of the probes: a probe every two seconds, lost after 200 ms without its echo,
// so that a dead tunnel is found within seconds.
inline constexpr int32_t kQuickPingInterval = 200, kQuickPingPause = 2000;
// The pace in use from the QuickProbes box and the file's values; the file is not changed.
void ApplyProbePace(platform::Controls& controls, ProgramState& state);

// A PINGPort for a new profile: the first of 64000, 64020, 64040, ... (then downwards from
// 63980) whose probe ports (the port, the responder's one above it and the server ports the
// probes move through, kProbePortSpan in all) meet none of those of a profile in `app_dir`.
inline constexpr int kProbePortSpan = 17;
std::string UnusedPingPort(const std::string& app_dir);

// Names refused because they would change a settings file's path.
bool IsSafeProfileName(const std::string& name);

}  // namespace qm::settings

// quillmarsh-passwd [--keyring] [profile]: stores the password (or the key's pass phrase) of
// a profile in its settings file, scrambled as the window's Save button stores it, or with
// --keyring in the desktop keyring, for users of the program without a window. The secret is
// read from standard input, never from the command line, so that it does not show up in the
// process list.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "app/carried_texts.h"
#include "app/startup.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "settings/app_dir_texts.h"
#include "settings/ini_file.h"
#include "settings/scramble.h"
#include "settings/settings.h"

namespace {
// The password into the keyring, then the settings file told so and emptied of the scrambled
// form: a failure at either step leaves the file as it was.
int StoreInKeyring(const qm::settings::ProgramState& state, std::string& password,
                   const qm::settings::MessageTable& msg) {
  qm::settings::IniFile ini(qm::settings::SettingsPath(state));
  const char* section = qm::settings::kSection;
  auto keyring = qm::platform::DesktopSecretStore(/*may_ask=*/true);
  const std::string profile = qm::settings::KeyringProfile(state);
  std::optional<std::string> why;
  if (password.empty()) {
    why = keyring->Forget(profile);
  } else {
    const std::string label = qm::platform::KeyringLabel(ini.ReadString(section, "Username", ""),
                                                         ini.ReadString(section, "Host", ""));
    why = keyring->Keep(profile, label, password);
  }
  qm::platform::SecureWipe(password);
  if (why) {
    std::cerr << "quillmarsh-passwd: " << msg.Format(193, {*why}) << "\n";
    return 1;
  }
  if (!ini.WriteStrings(section, {{"PasswordStore", "keyring"}, {"Password", ""}})) {
    std::cerr << msg.Format(177, {ini.Path()}) << "\n";
    return 1;
  }
  ini.Sync();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything holds a password: no core dump, no same-user debugger.
  qm::platform::ForbidDumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  // What the tool says, its help included, is in the language the programs use.
  const qm::settings::MessageTable msg = qm::app::ChosenMessages();
  constexpr int kUsage = 442;
  if (auto status = qm::app::AnswerInfoOption(args, "quillmarsh-passwd", msg[kUsage]))
    return *status;
  bool keyring = false;
  if (!args.empty() && args[0] == "--keyring") {
    keyring = true;
    args.erase(args.begin());
  }
  if (auto problem = qm::app::CommandLineProblem(args, msg)) {
    std::cerr << "quillmarsh-passwd: " << *problem << "\n"
              << qm::app::TerminalText(msg[kUsage]) << "\n";
    return 2;
  }
  qm::settings::ProgramState state;
  std::string no_dir;
  const std::optional<std::string> app_dir = qm::settings::ResolveAppDir(msg, &no_dir);
  if (!app_dir) {
    std::cerr << "quillmarsh-passwd: " << no_dir << "\n";
    return 1;
  }
  state.AppDir = *app_dir;
  if (const std::string warning = qm::settings::AppDirWarning(*app_dir, msg); !warning.empty())
    std::cerr << "quillmarsh-passwd: " << msg.Format(209, {warning}) << "\n";
  if (auto name = qm::app::ProfileArgument(args)) {
    if (!qm::settings::IsSafeProfileName(*name)) {
      std::cerr << "quillmarsh-passwd: " << msg.Format(219, {*name}) << "\n";
      return 2;
    }
    state.ProfilePrefix = *name + "-";
  }
  const bool tty = isatty(STDIN_FILENO) == 1;
  termios old{};
  if (tty) {
    std::cerr << msg.Format(194, {qm::settings::SettingsPath(state)});
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  // Room enough up front, so that no shorter copy of the password is left in freed memory.
  password.reserve(4096);
  std::getline(std::cin, password);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
  }
  if (keyring) return StoreInKeyring(state, password, msg);
  if (!qm::settings::CanStorePassword(password)) {
    qm::platform::SecureWipe(password);
    std::cerr << "quillmarsh-passwd: "
              << msg.Format(195, {std::to_string(qm::settings::kMaxStoredPassword)}) << "\n";
    return 1;
  }
  qm::settings::Generator::Seed(qm::platform::DefaultClock().HighResolutionSeed());
  auto draw = [] { return static_cast<int32_t>(qm::settings::Generator::Draw(2147482747u)); };
  const int32_t salt1 = draw(), salt2 = draw();
  qm::settings::IniFile ini(qm::settings::SettingsPath(state));
  const char* section = qm::settings::kSection;
  // The password and its two salts only read back together: one replacement of the file, so
  // a failed write leaves the old three as they were.
  std::vector<std::pair<std::string, std::string>> values = {
      {"PasswordSalt1", std::to_string(salt1)},
      {"PasswordSalt2", std::to_string(salt2)},
      {"Password", password.empty() ? "" : qm::settings::EncodePassword(password, salt1, salt2)}};
  // A profile that kept its password in the keyring keeps it in the file from now on.
  if (ini.HasKey(section, "PasswordStore")) values.emplace_back("PasswordStore", "file");
  const bool ok = ini.WriteStrings(section, values);
  qm::platform::SecureWipe(password);
  if (!ok) {
    std::cerr << msg.Format(177, {ini.Path()}) << "\n";
    return 1;
  }
  ini.Sync();
  return 0;
}

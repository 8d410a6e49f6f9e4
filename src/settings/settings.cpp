/*
 * Carries one profile's settings between its ini file, the two tunnel lists beside it, the
 * window's controls and ProgramState. The table kRows ties keys to controls: ReadINI walks it from
 * top to bottom, while SaveINI names its keys in an order of its own and finds their controls
 * through the same rows. The password goes a separate way, scrambled into the ini file under two
 * salts or handed to the keyring, and st.KeyringPassword says which. The two Move functions switch
 * between these places and fill the new one before they clear the old one.
 */
#include "settings/settings.h"

#include "platform/files.h"
#include "platform/secrets.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/scramble.h"

namespace qm::settings {

namespace {

// Text rows carry a control's string, Check rows its ticked state as "1" or "0". A Var row has no
// control and needs a branch of its own in ReadINI.
enum class Kind { Text, Check, Var };

// One row per key, in the order ReadINI reads them. `control` names the control that holds
// the value; Var rows are read by hand below because they live outside the window.
struct Row {
  const char* key;
  Kind kind;
  // Used when the file lacks the key. A Check row looks at the first character, '1' meaning
  // ticked. The Var branches in ReadINI, PasswordStore apart, repeat their default as a literal,
  // so a change here has to be made there too.
  const char* fallback;
  // nullptr in Var rows, so code that goes through this field has to look at the kind first.
  const char* control;
  bool run_click;  // bring the dependent controls up to date right after reading
};

// The order matters where one row uses what another has read: both salts have to come before
// Password, which is decoded with them on the spot.
const Row kRows[] = {
    {"Host", Kind::Text, "", "SSHServer", false},
    {"Port", Kind::Text, "22", "SSHPort", false},
    {"Username", Kind::Text, "", "Username", false},
    {"RetryDelay", Kind::Text, "10", "RetryDelay", false},
    {"AutoStart", Kind::Check, "0", "ConnectOnStartup", false},
    {"RetryForever", Kind::Check, "0", "RetryForever", false},
    {"Reconnect", Kind::Check, "0", "ReconnectOnFailure", true},
    {"Verbose", Kind::Check, "0", "BeVerbose", true},
    {"Compression", Kind::Check, "0", "UseCompression", false},
    {"UseSOCKS", Kind::Check, "0", "EnableSocks", true},
    {"UseKeyfile", Kind::Check, "0", "UseKeyfile", true},
    {"ConnectionFilter", Kind::Check, "0", "ConnectionFilter", false},
    {"EnableEchoPing", Kind::Check, "1", "EnableEchoPing", false},
    {"EnableLoopPing", Kind::Check, "1", "EnableLoopPing", false},
    {"ConfirmClose", Kind::Check, "1", "ConfirmClose", false},
    {"UseBlankPhrase", Kind::Var, "0", nullptr, false},
    {"DisableNotifications", Kind::Check, "0", "Notifications", false},
    {"ShowOnDoubleClick", Kind::Var, "1", nullptr, false},
    {"SOCKSPort", Kind::Text, "7070", "SocksPort", false},
    {"PINGPort", Kind::Text, "64000", "PingPort", false},
    {"Executable", Kind::Var, "", nullptr, false},
    {"ExecArguments", Kind::Text, "-N -ssh -2", "plinkargs", false},
    {"FullPathKeyfile", Kind::Var, "", nullptr, false},
    {"FullPathLogfile", Kind::Var, "", nullptr, false},
    {"PasswordSalt1", Kind::Var, "1", nullptr, false},
    {"PasswordSalt2", Kind::Var, "1", nullptr, false},
    {"BackScrollLines", Kind::Var, "200", nullptr, false},
    {"EchoPort", Kind::Var, "7", nullptr, false},
    {"PingInterval", Kind::Var, "10000", nullptr, false},
    {"PingPause", Kind::Var, "10000", nullptr, false},
    {"LoginTimeout", Kind::Var, "60", nullptr, false},
    {"UseAgent", Kind::Check, "0", "UseAgent", false},
    {"HostKey", Kind::Var, "", nullptr, false},
    {"ProxyJump", Kind::Var, "", nullptr, false},
    {"JumpHostKey", Kind::Var, "", nullptr, false},
    {"Password", Kind::Var, "", nullptr, false},
    {"PasswordStore", Kind::Var, "file", nullptr, false},
    {"StartAtLogin", Kind::Check, "0", "StartAtLogin", false},
    {"QuickProbes", Kind::Check, "0", "QuickProbes", false},
};

// Linear search by exact, case-sensitive key. The keys asked for are literals in the code, so a
// miss is a programming mistake and throws instead of returning a default.
const Row& RowFor(const std::string& key) {
  for (const Row& r : kRows)
    if (key == r.key) return r;
  throw std::logic_error("unknown settings key " + key);
}

// When the file gives no content the list keeps the lines it shows; an empty file does count as
// content.
void ReadList(platform::Control& list, const std::string& path) {
  auto content = platform::ReadFile(path);
  if (content) list.SetLines(platform::SplitLines(*content));
}

// Each line gets its own '\n', the last one too, and an empty list gives an empty file.
bool WriteList(const platform::Control& list, const std::string& path) {
  std::string out;
  for (const auto& l : list.Lines()) out += l + "\n";
  return platform::WriteFileAtomic(path, out, 0644);
}

// Keeps the profile's password in the keyring; why not, if it did not.
std::optional<std::string> KeepInKeyring(SettingsContext& ctx, const std::string& password) {
  // An empty optional means success, so callers test the result for a reason and not for true.
  if (!ctx.secrets) return ctx.messages[143];
  auto& c = ctx.controls;
  return ctx.secrets->Keep(KeyringProfile(ctx.state),
                           platform::KeyringLabel(c["Username"].Text(), c["SSHServer"].Text()),
                           password);
}

}  // namespace

// Plain concatenation: AppDir brings its trailing "/" and the prefix its "-", so profile "work" in
// "/x/" gives "/x/work-quillmarsh.ini" and the default profile "/x/quillmarsh.ini".
std::string SettingsPath(const ProgramState& state) {
  return state.AppDir + state.ProfilePrefix + kSettingsFile;
}

// Chooses between the constants and the File values without touching the latter, which is why
// unticking the box restores the profile's own pace: 10000/10000 becomes 200/2000 and then
// 10000/10000 again. Whoever changes the File values or the box has to call this for the pace to
// follow.
void ApplyProbePace(platform::Controls& c, ProgramState& st) {
  const bool quick = c["QuickProbes"].Checked();
  st.PingInterval = quick ? kQuickPingInterval : st.FilePingInterval;
  st.PingPause = quick ? kQuickPingPause : st.FilePingPause;
}

// Collects the PINGPort of the profiles found in `app_dir`, then tries candidates 20 apart,
// upwards first. With 64000 in use, 64000 to 64016 are taken and 64020 is the answer.
std::string UnusedPingPort(const std::string& app_dir) {
  std::vector<int> used;
  for (const std::string& file : platform::ListFiles(app_dir, ".ini")) {
    if (file == kLanguageChoiceFile) continue;  // no profile
    // A profile without the key runs on the fallback, so it is counted as using 64000. Text that
    // is no number, or a number outside 1 to 65535, reserves nothing.
    auto port = platform::ParseDecimal(
        IniFile(app_dir + file).ReadString(kSection, "PINGPort", RowFor("PINGPort").fallback));
    if (port && *port >= 1 && *port <= 65535) used.push_back(static_cast<int>(*port));
  }
  // Two spans of 17 ports meet when each starts before the other ends. A profile at 64010 holds
  // 64010 to 64026 and so rules out both 64000 and 64020; 64040 is free.
  auto free = [&](int p) {
    for (int u : used)
      if (p < u + kProbePortSpan && u < p + kProbePortSpan) return false;
    return true;
  };
  constexpr int kStep = 20;
  // The whole span has to fit below 65536, so the last candidate upwards is 65500. The way down
  // ends at 1040, as the next step would fall below 1024.
  for (int p = 64000; p + kProbePortSpan - 1 <= 65535; p += kStep)
    if (free(p)) return std::to_string(p);
  for (int p = 64000 - kStep; p >= 1024; p -= kStep)
    if (free(p)) return std::to_string(p);
  // Every candidate collides: the usual port is given although another profile may hold it.
  return RowFor("PINGPort").fallback;
}

// The name becomes part of a file name, so a '/' would lead to another directory and a NUL would
// end the path early in C calls. An empty name passes.
bool IsSafeProfileName(const std::string& name) {
  return name.find('/') == std::string::npos && name != "." && name != ".." &&
         name.find('\0') == std::string::npos;
}

// Fills controls and state row by row, then does what needs several rows together: the probe pace,
// the hints and the tunnel lists. The salts live in local variables; SaveINI draws new ones
// instead of reusing them.
void ReadINI(SettingsContext& ctx) {
  auto& c = ctx.controls;
  auto& st = ctx.state;
  IniFile ini(SettingsPath(st));
  int32_t salt1 = 1, salt2 = 1;
  for (const Row& r : kRows) {
    std::string key = r.key;
    switch (r.kind) {
      case Kind::Text:
        c[r.control].SetText(ini.ReadString(kSection, key, r.fallback));
        break;
      case Kind::Check:
        // A changed state runs the box's click rule, as a click would; the two ping boxes
        // rely on that to exclude each other.
        c[r.control].SetChecked(ini.ReadBool(kSection, key, r.fallback[0] == '1'));
        // SetChecked runs the rule on a changed state; this covers a stored value equal to what
        // the box showed already, where the dependent controls would otherwise keep an outdated
        // state.
        if (r.run_click) c[r.control].Click();
        break;
      case Kind::Var:
        if (key == "UseBlankPhrase")
          st.UseBlankPhrase = ini.ReadBool(kSection, key, false);
        else if (key == "ShowOnDoubleClick")
          st.ShowOnDoubleClick = ini.ReadBool(kSection, key, true);
        else if (key == "Executable")
          st.Executable = ini.ReadString(kSection, key, "");
        else if (key == "FullPathKeyfile")
          st.FullPathKeyfile = ini.ReadString(kSection, key, "");
        else if (key == "FullPathLogfile")
          st.LogFileName = ini.ReadString(kSection, key, "");
        else if (key == "PasswordSalt1")
          salt1 = ini.ReadInteger(kSection, key, 1);
        else if (key == "PasswordSalt2")
          salt2 = ini.ReadInteger(kSection, key, 1);
        else if (key == "BackScrollLines")
          st.BackScrollLines = ini.ReadInteger(kSection, key, 200);
        else if (key == "EchoPort")
          st.EchoPort = ini.ReadString(kSection, key, "7");
        else if (key == "HostKey")
          st.HostKey = ini.ReadString(kSection, key, "");
        else if (key == "ProxyJump")
          st.ProxyJump = ini.ReadString(kSection, key, "");
        else if (key == "JumpHostKey")
          st.JumpHostKey = ini.ReadString(kSection, key, "");
        else if (key == "PingInterval")
          st.PingInterval = st.FilePingInterval = ini.ReadInteger(kSection, key, 10000);
        else if (key == "PingPause") {
          // Probes closer than this would mostly measure themselves.
          st.PingPause = ini.ReadInteger(kSection, key, 10000);
          // 100 is kept, while 99, zero and negative values become 10000.
          if (st.PingPause < 100) st.PingPause = 10000;
          // Copied after the correction, otherwise ApplyProbePace would bring the rejected value
          // back.
          st.FilePingPause = st.PingPause;
        } else if (key == "LoginTimeout") {
          // Seconds; nothing below one second is a login anyone can finish.
          st.LoginTimeout = ini.ReadInteger(kSection, key, 60);
          if (st.LoginTimeout < 1) st.LoginTimeout = 60;
        } else if (key == "Password") {
          // salt1 and salt2 hold the file's values by now because their rows come earlier; missing
          // salts count as 1.
          std::string stored = ini.ReadString(kSection, key, "");
          // An empty value keeps what the field holds (a profile switch empties it first).
          if (!stored.empty()) c["DecPass"].SetText(DecodePassword(stored, salt1, salt2));
        } else if (key == "PasswordStore") {
          // Set before the box, whose click then finds nothing to move.
          st.KeyringPassword =
              platform::AsciiLower(ini.ReadString(kSection, key, r.fallback)) == "keyring";
          // Any letter case of "keyring" has set the flag; another word, or no key at all, means
          // the file.
          c["KeepInKeyring"].SetChecked(st.KeyringPassword);
        }
        break;
    }
  }
  // Has to wait for the end of the loop: it needs the QuickProbes box as well as the two File
  // values.
  ApplyProbePace(c, st);
  const auto& m = ctx.messages;
  c["SSHServer"].SetHint(m[49]);
  c["DecPass"].SetHint(m[50]);
  c["RetryDelay"].SetHint(m[52]);
  c["UseKeyfile"].SetHint(m[53]);
  c["BeVerbose"].SetHint(m[54]);
  c["ConnectionFilter"].SetHint(m[55]);
  c["KeepInKeyring"].SetHint(m[163]);
  ReadList(c["LocalTunnels"], st.AppDir + st.ProfilePrefix + kLocalPortsFile);
  ReadList(c["RemoteTunnels"], st.AppDir + st.ProfilePrefix + kRemotePortsFile);
}

// Writes key by key and returns at the first one that fails, with result.error set; earlier keys
// stay written. A refused password is no such failure: it is reported in password_refused and the
// other settings are still saved.
SaveResult SaveINI(SettingsContext& ctx) {
  auto& c = ctx.controls;
  auto& st = ctx.state;
  SaveResult result;
  IniFile ini(SettingsPath(st));
  // Whatever was written reaches the disk, also when the save stops at a failing key.
  struct SyncAtEnd {
    // The reference holds because this object is declared after `ini` and is therefore destroyed
    // before it.
    const IniFile& ini;
    ~SyncAtEnd() { ini.Sync(); }
  } sync_at_end{ini};
  const auto& m = ctx.messages;
  const std::string unable = m.Format(177, {ini.Path()});
  const std::string password = c["DecPass"].Text();
  // A password the stored form would garble is not stored at all: the previous stored
  // password and its two salts stay together, so it still reads back. In the keyring the
  // file keeps no password (and an empty field leaves the keyring's as it is).
  const bool keyring = st.KeyringPassword;
  // The limits of the stored form concern the file alone, so a password bound for the keyring is
  // not tested against them.
  const bool store_password = !keyring && CanStorePassword(password);
  if (!keyring && !store_password) result.password_refused = m[180];

  auto put = [&](const std::string& key, const std::string& value) {
    if (!result.error && !ini.WriteString(kSection, key, value)) result.error = unable;
    return !result.error;
  };
  // For Text and Check rows only: a Var row would lead to the null control name.
  auto value_of = [&](const char* key) -> std::string {
    const Row& r = RowFor(key);
    if (r.kind == Kind::Text) return c[r.control].Text();
    return c[r.control].Checked() ? "1" : "0";
  };

  // Draw gives 0 to 2147482746, which fits int32_t. The draw happens whether or not a password is
  // stored.
  const int32_t salt1 = static_cast<int32_t>(Generator::Draw(2147482747u));
  for (const char* key : {"Host", "Port", "Username", "SOCKSPort", "PINGPort"})
    if (!put(key, value_of(key))) return result;
  if (store_password && !put("PasswordSalt1", std::to_string(salt1))) return result;
  for (const char* key :
       {"RetryDelay", "ExecArguments", "AutoStart", "Reconnect", "Verbose", "RetryForever",
        "Compression", "UseSOCKS", "UseKeyfile", "ConnectionFilter", "DisableNotifications",
        "EnableEchoPing", "EnableLoopPing", "ConfirmClose", "UseAgent", "StartAtLogin",
        "QuickProbes"})
    if (!put(key, value_of(key))) return result;
  // A password in the field rules out the blank pass phrase. The flag is cleared before it is
  // written, so file and state agree.
  if (!password.empty()) st.UseBlankPhrase = false;
  if (!put("UseBlankPhrase", st.UseBlankPhrase ? "1" : "0")) return result;
  const int32_t salt2 = static_cast<int32_t>(Generator::Draw(2147482747u));
  WriteList(c["LocalTunnels"], st.AppDir + st.ProfilePrefix + kLocalPortsFile);
  if (store_password) {
    if (!put("PasswordSalt2", std::to_string(salt2))) return result;
    // An empty field is stored as an empty value, which ReadINI takes as no password. Three
    // characters would give 27 digits.
    if (!put("Password", password.empty() ? "" : EncodePassword(password, salt1, salt2)))
      return result;
  }
  if (keyring) {
    if (!put("PasswordStore", "keyring")) return result;
    // Password is blanked only where it has a value, so a file without one gains no empty key.
    if (!ini.ReadString(kSection, "Password", "").empty() && !put("Password", "")) return result;
    if (!password.empty()) {
      // A keyring that refuses does not set result.error, so the save runs on to the remote
      // tunnels.
      if (auto why = KeepInKeyring(ctx, password)) result.password_refused = m.Format(181, {*why});
    }
  } else if (ini.HasKey(kSection, "PasswordStore") && !put("PasswordStore", "file")) {
    return result;
  }
  WriteList(c["RemoteTunnels"], st.AppDir + st.ProfilePrefix + kRemotePortsFile);
  return result;
}

// Removes one '-', the separator: "work-" gives "work", and a profile named "a-" with prefix "a--"
// keeps its own dash.
std::string KeyringProfile(const ProgramState& state) {
  std::string name = state.ProfilePrefix;
  if (!name.empty() && name.back() == '-') name.pop_back();
  return name;
}

// The steps run keyring, file, flag, field. As the file gives up its copy only after the keyring
// has taken the password, a refusal at either step leaves the stored one in place.
std::string MovePasswordToKeyring(SettingsContext& ctx) {
  auto& c = ctx.controls;
  auto& st = ctx.state;
  const auto& m = ctx.messages;
  // The flag goes first: setting the box can run its click rule, which then finds flag and box in
  // agreement and moves nothing.
  auto refuse = [&](const std::string& why) {
    st.KeyringPassword = false;
    c["KeepInKeyring"].SetChecked(false);
    return m.Format(142, {why});
  };
  if (!ctx.secrets) return refuse(m[143]);
  std::string password = c["DecPass"].Text();
  const bool moving = !password.empty();
  if (moving) {
    auto why = KeepInKeyring(ctx, password);
    // Wiped before `why` is looked at, so the refusal path leaves no copy in this variable either.
    platform::SecureWipe(password);
    if (why) return refuse(m.Format(144, {*why}));
  } else {
    // Nothing to move, but a keyring that cannot answer is no place to choose.
    auto found = ctx.secrets->Find(KeyringProfile(st));
    // The lookup only tests whether the keyring answers; a keyring without an entry for this
    // profile is acceptable.
    platform::SecureWipe(found.secret);
    if (found.found == platform::SecretStore::Found::Unavailable)
      return refuse(m.Format(145, {found.why}));
  }
  IniFile ini(SettingsPath(st));
  // Both keys go into one call, so the file's place and its password change together. On failure
  // the keyring entry is removed only if this call put it there; with an empty field an existing
  // entry is left alone.
  if (!ini.WriteStrings(kSection, {{"PasswordStore", "keyring"}, {"Password", ""}})) {
    // The file still holds the password; the keyring's copy would only be a second one.
    if (moving) ctx.secrets->Forget(KeyringProfile(st));
    return refuse(m.Format(146, {ini.Path()}));
  }
  ini.Sync();
  st.KeyringPassword = true;
  // From now on the field is empty and a session takes the password from the keyring.
  c["DecPass"].SetText("");
  return m[187];
}

// The reverse way: the field's text if there is one, otherwise the keyring's secret, is written to
// the file, and the keyring's entry is removed last.
std::string MovePasswordToFile(SettingsContext& ctx) {
  auto& c = ctx.controls;
  auto& st = ctx.state;
  auto refuse = [&](const std::string& why) {
    st.KeyringPassword = true;
    c["KeepInKeyring"].SetChecked(true);
    return ctx.messages.Format(188, {why});
  };
  const auto& m = ctx.messages;
  std::string password = c["DecPass"].Text();
  if (password.empty()) {
    if (!ctx.secrets) return refuse(m[143]);
    auto found = ctx.secrets->Find(KeyringProfile(st));
    if (found.found == platform::SecretStore::Found::Unavailable)
      return refuse(m.Format(189, {found.why}));
    password = std::move(found.secret);
  }
  // Tested before anything is written: a password the digits cannot carry stays in the keyring.
  if (!CanStorePassword(password)) {
    platform::SecureWipe(password);
    return refuse(m[190]);
  }
  // Fresh salts, written in the same call as the password they belong to, since it cannot be read
  // back with others.
  const int32_t salt1 = static_cast<int32_t>(Generator::Draw(2147482747u));
  const int32_t salt2 = static_cast<int32_t>(Generator::Draw(2147482747u));
  IniFile ini(SettingsPath(st));
  const bool written = ini.WriteStrings(
      kSection, {{"PasswordStore", "file"},
                 {"PasswordSalt1", std::to_string(salt1)},
                 {"PasswordSalt2", std::to_string(salt2)},
                 {"Password", password.empty() ? "" : EncodePassword(password, salt1, salt2)}});
  if (!written) {
    platform::SecureWipe(password);
    return refuse(m.Format(146, {ini.Path()}));
  }
  ini.Sync();
  st.KeyringPassword = false;
  // The field is filled again because, with the file as the place, SaveINI stores what the field
  // holds; left empty, the next save would erase the password.
  c["DecPass"].SetText(password);
  platform::SecureWipe(password);
  std::string line = m[191];
  // The file is already written and synced here, so an entry that cannot be removed adds a
  // sentence to the answer but does not undo the move.
  if (ctx.secrets)
    if (auto why = ctx.secrets->Forget(KeyringProfile(st))) line += " " + m.Format(192, {*why});
  return line;
}

}  // namespace qm::settings

/*
 * Builds the window as a tree of named controls, then ties together the ones that depend on each
 * other. The only links are name strings: a child names its parent when it is added, and the
 * rules, like TForm1, look controls up by the same names. CreateMainWindowControls therefore has
 * to run before InstallWindowRules, the order TForm1's constructor keeps. After that, a click or a
 * text change runs a small function that reads one control and sets the caption or enabled state
 * of another. All state stays in the Controls object; nothing is kept here.
 */
#include "ui/main_window.h"

namespace qm::ui {

using platform::Control;
using platform::ControlKind;
using platform::Controls;

// Parents are added before their children throughout. The captions are English starting texts, and
// some are replaced later: TForm1::FormCreate, for one, sets LocalLabel, RemoteLabel, Label3 and
// Label5 from the message table.
void CreateMainWindowControls(Controls& c) {
  auto& form = c.Add("Form1", ControlKind::Form);
  form.SetCaption("Quillmarsh");
  // Has to start hidden: TForm1::Show1Click toggles visibility, and FormCreate calls it to open
  // the window when no server is set. A form that started visible would be hidden by that call.
  form.SetVisible(false);
  c.Add("PageControl1", ControlKind::PageControl, "Form1").SetTag(0);  // active page index
  const char* tabs[] = {"Status", "Settings", "Tunnels", "License", "Readme", "About"};
  // Sheet names count from 1 while the page index in PageControl1's Tag counts from 0: "Settings"
  // is tabs[1], named TabSheet2, and FormCreate selects it with Tag 1. The bound 6 must follow the
  // length of tabs, and a tab inserted in the middle renames every sheet after it, so the parent
  // names below would have to change too.
  for (int i = 0; i < 6; ++i)
    c.Add("TabSheet" + std::to_string(i + 1), ControlKind::TabSheet, "PageControl1")
        .SetCaption(tabs[i]);
  c.Add("StatusMemo", ControlKind::Memo, "TabSheet1");

  struct Item {
    const char* name;
    ControlKind kind;
    const char* caption;
    // Copied to the control's Tag for the settings rows; the loop over the about rows does not
    // read it.
    int tag;
  };
  const Item settings_tab[] = {
      {"ServerLabel", ControlKind::Label, "SSH Server:", 0},
      {"SSHServer", ControlKind::Edit, "", 0},
      {"ServerLabel2", ControlKind::Label, "SSH Port:", 0},
      {"SSHPort", ControlKind::Edit, "", 65535},
      {"UsernameLabel", ControlKind::Label, "Username:", 0},
      {"Username", ControlKind::Edit, "", 0},
      {"PassLabel", ControlKind::Label, "Password:", 0},
      {"DecPass", ControlKind::Edit, "", 0},
      {"ConnectOnStartup", ControlKind::CheckBox, "Connect on Startup", 0},
      {"ConfirmClose", ControlKind::CheckBox, "Prompt on Exit", 0},
      {"UseCompression", ControlKind::CheckBox, "Enable Compression", 0},
      {"ReconnectOnFailure", ControlKind::CheckBox, "Reconnect on Failure", 0},
      {"RetryForever", ControlKind::CheckBox, "Infinite Retry Attempts", 0},
      {"RetryLabel", ControlKind::Label, "Retry Delay:", 0},
      {"RetryDelay", ControlKind::Edit, "", 86400},
      {"UseKeyfile", ControlKind::CheckBox, "Use Private Key", 0},
      {"EnableSocks", ControlKind::CheckBox, "Enable Dynamic SOCKS", 0},
      {"PortLabel", ControlKind::Label, "Port:", 0},
      {"SocksPort", ControlKind::Edit, "", 65535},
      {"BeVerbose", ControlKind::CheckBox, "Enable Verbose Logging", 0},
      {"ConnectionFilter", ControlKind::CheckBox, "Hide Port Connections", 0},
      {"Notifications", ControlKind::CheckBox, "Disable Notifications", 0},
      {"EnableLoopPing", ControlKind::CheckBox, "Enable Loopback Pinging", 0},
      {"EnableEchoPing", ControlKind::CheckBox, "Enable Echo Service Pinging", 0},
      {"PingLabel", ControlKind::Label, "Port:", 0},
      {"PingPort", ControlKind::Edit, "", 65535},
      // The boxes added since the design: a row of their own above the arguments.
      {"KeepInKeyring", ControlKind::CheckBox, "Keep password in the keyring", 0},
      {"UseAgent", ControlKind::CheckBox, "Log in with SSH agent", 0},
      {"StartAtLogin", ControlKind::CheckBox, "Start at login", 0},
      {"QuickProbes", ControlKind::CheckBox, "Find a dead tunnel within seconds", 0},
      {"ExeArgs", ControlKind::Label, "Optional Arguments:", 0},
      {"plinkargs", ControlKind::Edit, "", 0},
      {"Language1", ControlKind::Label, "Language:", 0},
      {"ComboBox1", ControlKind::ComboBox, "", 0},
  };
  for (const Item& it : settings_tab) {
    auto& ctl = c.Add(it.name, it.kind, "TabSheet2");
    ctl.SetCaption(it.caption);
    ctl.SetTag(it.tag);
  }
  // Hints have no column in the table, so they are set by name afterwards; renaming a row means
  // renaming it here as well.
  c["SSHServer"].SetHint("Hostname, IP Address or Saved Putty Session Name");
  c["DecPass"].SetHint("Max length 100 characters");
  // The hint above states this limit in words, so the two numbers have to change together.
  c["DecPass"].SetMaxLength(100);
  c["KeepInKeyring"].SetHint(
      "In the desktop keyring (Secret Service) instead of the settings file");
  c["RetryDelay"].SetHint("In Seconds");
  c["UseKeyfile"].SetHint("File must be named keyfile.ppk");
  c["BeVerbose"].SetHint("Show all plink.exe messages");
  c["ConnectionFilter"].SetHint("Strip Port Connection Messages from Status Window");

  c.Add("Panel2", ControlKind::Panel, "TabSheet3");
  c.Add("LocalLabel", ControlKind::Label, "Panel2").SetCaption("Local: 0");
  c.Add("LocalTunnels", ControlKind::Memo, "Panel2");
  c.Add("Panel3", ControlKind::Panel, "TabSheet3");
  c.Add("RemoteLabel", ControlKind::Label, "Panel3").SetCaption("Remote: 0");
  c.Add("RemoteTunnels", ControlKind::Memo, "Panel3");
  c.Add("TunnelLabel", ControlKind::Panel, "TabSheet3")
      .SetCaption("Tunnel Syntax: [listen-IP:]listen-port:host:port      [] = Optional");

  c.Add("licmemo", ControlKind::Memo, "TabSheet4");
  c.Add("readmemo", ControlKind::Memo, "TabSheet5");

  // Label3 and Label5 are empty because FormCreate fills them with the version text and the home
  // page address.
  const Item about[] = {
      {"Label1", ControlKind::Label, "Quillmarsh", 0},
      {"Label2", ControlKind::Label, "Maintains persistent SSH tunnels", 0},
      {"Label3", ControlKind::Label, "", 0},
      {"Label4", ControlKind::Label, "Uses plink.exe from the PuTTY Suite", 0},
      {"Label6", ControlKind::Label, "By Tarnwick", 0},
      {"Label5", ControlKind::Label, "", 0},
  };
  for (const Item& it : about) c.Add(it.name, it.kind, "TabSheet6").SetCaption(it.caption);

  c.Add("Panel1", ControlKind::Panel, "Form1");
  c.Add("Connect", ControlKind::Button, "Panel1").SetCaption("Co&nnect");
  c.Add("SaveHide", ControlKind::Button, "Panel1").SetCaption("&Save");
  c.Add("Hide", ControlKind::Button, "Panel1").SetCaption("&Hide");
  c.Add("Cancel", ControlKind::Button, "Panel1").SetCaption("&Cancel");

  c.Add("PopupMenu1", ControlKind::Other);
  c.Add("Show1", ControlKind::MenuItem, "PopupMenu1").SetCaption("Show");
  c.Add("Connect1", ControlKind::MenuItem, "PopupMenu1").SetCaption("Connect");
  // Shown only while a retry delay runs.
  auto& now = c.Add("ReconnectNow1", ControlKind::MenuItem, "PopupMenu1");
  now.SetCaption("Reconnect now");
  now.SetVisible(false);
  c.Add("Profiles1", ControlKind::MenuItem, "PopupMenu1").SetCaption("Profiles");
  c.Add("NewProfile1", ControlKind::MenuItem, "Profiles1").SetCaption("Create Profile");
  c.Add("ImportSsh1", ControlKind::MenuItem, "Profiles1").SetCaption("Import from SSH config...");
  c.Add("N2", ControlKind::MenuItem, "Profiles1").SetCaption("-");
  c.Add("N1", ControlKind::MenuItem, "PopupMenu1").SetCaption("-");
  c.Add("About1", ControlKind::MenuItem, "PopupMenu1").SetCaption("About");
  c.Add("Exit1", ControlKind::MenuItem, "PopupMenu1").SetCaption("Exit");

  // The tray icon's Tag is the picture it shows: 1 idle, 2 connecting, 3 connected.
  auto& tray = c.Add("TrayIcon1", ControlKind::TrayIcon);
  tray.SetHint("Quillmarsh");
  tray.SetTag(1);
  for (const char* img : {"Image1", "Image2", "Image3"})
    c.Add(img, ControlKind::Image).SetVisible(false);
  c.Add("PingTimer", ControlKind::Timer);
  c.Add("IdTCPServer1", ControlKind::Other);
}

// Only greys the dependent box; its tick is kept, so RetryForever can still read as checked while
// ReconnectOnFailure is off.
void ReconnectOnFailureClick(Controls& c) {
  c["RetryForever"].SetEnabled(c["ReconnectOnFailure"].Checked());
}

void BeVerboseClick(Controls& c) {
  c["ConnectionFilter"].SetEnabled(c["BeVerbose"].Checked());
}

void EnableSocksClick(Controls& c) {
  bool on = c["EnableSocks"].Checked();
  c["SocksPort"].SetEnabled(on);
  c["PortLabel"].SetEnabled(on);
}

// The table is read at each run, so the caption follows the language loaded at that moment, not
// the one loaded when the rule was installed.
void UseKeyfileClick(Controls& c, const settings::MessageTable& m) {
  c["PassLabel"].SetCaption((c["UseKeyfile"].Checked() ? m[43] : m[44]) + ":");
}

// Keeps the two ping boxes exclusive: ticking one unticks and disables the other until the first
// is cleared. The nested run ends by itself, because it finds its own box unticked and so changes
// no tick. Example: Echo is ticked while Loop is on; Loop is disabled and unticked, Loop's rule
// leaves Echo enabled, and control returns here.
static void PingBoxClick(Controls& c, const char* self, const char* other) {
  c[other].SetEnabled(!c[self].Checked());
  if (c[self].Checked()) c[other].SetChecked(false);  // runs the other box's rule in turn
  // Read after the other box was cleared, so the shared port field is judged by the final ticks:
  // enabled with either box on, disabled with both off.
  bool any = c["EnableEchoPing"].Checked() || c["EnableLoopPing"].Checked();
  c["PingLabel"].SetEnabled(any);
  c["PingPort"].SetEnabled(any);
}

void EnableEchoPingClick(Controls& c) {
  PingBoxClick(c, "EnableEchoPing", "EnableLoopPing");
}
void EnableLoopPingClick(Controls& c) {
  PingBoxClick(c, "EnableLoopPing", "EnableEchoPing");
}

// Goes by name, not by the "-" caption, so a separator with a new name must be added to this list.
bool IsMenuSeparator(const Control& item) {
  return item.Kind() == ControlKind::MenuItem && (item.Name() == "N1" || item.Name() == "N2" || item.Name() == "N3" ||
                                                  item.Name() == "N4");
}

// The parent alone is not enough, since NewProfile1, ImportSsh1 and N2 also sit under Profiles1.
// rfind with position 0 tests only the start of the name, which makes it a prefix check.
bool IsProfileEntry(const Control& item) {
  return item.Kind() == ControlKind::MenuItem && item.Parent() == "Profiles1" &&
         item.Name().rfind("TI_", 0) == 0;
}

int TunnelLineCount(const Control& list) {
  return static_cast<int>(list.Lines().size());
}

// The handlers hold references to both arguments and run long after this returns, so the controls
// and the table must outlive them; TForm1 owns both as members.
void InstallWindowRules(Controls& c, const settings::MessageTable& m) {
  c["ReconnectOnFailure"].SetOnClick([&c] { ReconnectOnFailureClick(c); });
  c["BeVerbose"].SetOnClick([&c] { BeVerboseClick(c); });
  c["EnableSocks"].SetOnClick([&c] { EnableSocksClick(c); });
  c["UseKeyfile"].SetOnClick([&c, &m] { UseKeyfileClick(c, m); });
  c["EnableEchoPing"].SetOnClick([&c] { EnableEchoPingClick(c); });
  c["EnableLoopPing"].SetOnClick([&c] { EnableLoopPingClick(c); });
  auto counter = [&c, &m](const char* list, const char* label, int entry) {
    // label and entry are captured by value because counter's parameters are gone when the handler
    // runs; the copied pointer stays valid as it points to a string literal. Changes that leave
    // the text alone are ignored. With three lines in LocalTunnels, LocalLabel becomes message 39
    // followed by ": 3".
    c[list].Subscribe([&c, &m, label, entry](Control& ctl, platform::Change what) {
      if (platform::ChangesText(what))
        c[label].SetCaption(m[entry] + ": " + std::to_string(TunnelLineCount(ctl)));
    });
  };
  counter("LocalTunnels", "LocalLabel", 39);
  counter("RemoteTunnels", "RemoteLabel", 40);
}

}  // namespace qm::ui

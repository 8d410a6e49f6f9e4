// The main window's controls, exactly as the window is designed: names, kinds, parents,
// captions, hints, limits and tags, plus the rules that belong to the window itself (the
// controls that follow a check box, the tunnel counters). Views build from this model; where
// each control sits, the tab order and which label names which field are the window design
// (window_design.h).
#pragma once
#include "platform/controls.h"
#include "settings/message_table.h"

namespace qm::ui {

void CreateMainWindowControls(platform::Controls& controls);
// Installs the click rules of the check boxes and the tunnel counters.
void InstallWindowRules(platform::Controls& controls, const settings::MessageTable& messages);

// The dependent-control rules, also run by ReadINI through the boxes' click handlers.
void ReconnectOnFailureClick(platform::Controls& c);
void BeVerboseClick(platform::Controls& c);
void EnableSocksClick(platform::Controls& c);
void UseKeyfileClick(platform::Controls& c, const settings::MessageTable& m);
void EnableEchoPingClick(platform::Controls& c);
void EnableLoopPingClick(platform::Controls& c);
// The menu's separators are the design's N1 and N2; a profile's entry is a menu item whatever
// its caption, also a profile named "-".
bool IsMenuSeparator(const platform::Control& item);
// A profile's entry of the Profiles submenu (built at run time as "TI_" + its position): a
// checkable item, checked for the active profile.
bool IsProfileEntry(const platform::Control& item);
// Counts lines as a list does: an empty last line after a final break is not a line.
int TunnelLineCount(const platform::Control& list);

}  // namespace qm::ui

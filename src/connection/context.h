// Everything the connection's parts work with, wired once by the window.
#pragma once
#include <functional>
#include <optional>

#include "connection/link_monitor.h"
#include "connection/session.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/dispatcher.h"
#include "platform/netlink.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "settings/message_table.h"
#include "settings/state.h"
#include "settings/status_sink.h"

namespace qm::connection {

struct ConnectionContext {
  platform::Controls& controls;
  const settings::MessageTable& messages;
  settings::ProgramState& state;
  settings::StatusSink& log;
  platform::Dispatcher& dispatcher;
  platform::Clock& clock;
  platform::Desktop& desktop;
  platform::ProcessLauncher& launcher;
  SessionState& session;
  LinkMonitor* monitor;  // set once the monitor exists; never null while a session runs
  // Ends a retry delay when the network comes back; none: the delay runs its course.
  platform::NetworkWatch* network = nullptr;
  // The desktop keyring, for a profile whose password lives there; none: not available.
  platform::SecretStore* secrets = nullptr;
  // The retry delay waits on the worker's thread instead of inside a step that lets events
  // run: where several sessions share the main thread, one's delay nested in another's step
  // would hold that one back until it ends.
  bool delay_on_worker = false;
  // Who holds a local port a forward wants to listen on, if anyone.
  std::function<std::optional<platform::PortHolder>(const std::string&, int)> port_held =
      platform::LocalPortHeld;
};

// Stopping and starting a session, as the interpreter and the worker's steps need it.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  virtual void ConnectClick() = 0;
  virtual void DoDisconnect() = 0;
  virtual void EnableSettings(bool enable) = 0;
};

// Tray hint with the profile in front; remembered for the link monitor's results.
void SetTrayHint(ConnectionContext& ctx, const std::string& text);
// The Connect button's caption, copied to the tray menu's Connect item.
void SetConnectCaption(ConnectionContext& ctx, const std::string& caption);
void SetTrayPicture(ConnectionContext& ctx, int image);  // 1 idle, 2 connecting, 3 connected

}  // namespace qm::connection

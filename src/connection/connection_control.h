// Starting and stopping sessions through one toggle (the Connect button and its tray menu
// twin), and locking the settings while a session runs.
#pragma once
#include <functional>
#include <memory>

#include "connection/connection_worker.h"
#include "connection/context.h"
#include "connection/output_interpreter.h"

namespace qm::connection {

class ConnectionControl : public SessionControl {
 public:
  explicit ConnectionControl(ConnectionContext& ctx);
  ~ConnectionControl() override;

  void ConnectClick() override;
  void DoConnect();
  void DoDisconnect() override;
  // Ends a retry delay at once: the next attempt starts now.
  void ReconnectNow();
  void PlinkThreadTerminate();
  void EnableSettings(bool enable) override;

  bool WorkerExists() const { return PlinkThread_ != nullptr; }
  OutputInterpreter& Interpreter() { return interpreter_; }
  // Called after PlinkThreadTerminate (the headless program ends with the session).
  void SetOnSessionEnded(std::function<void()> fn) { on_session_ended_ = std::move(fn); }

 private:
  ConnectionContext& ctx_;
  OutputInterpreter interpreter_;
  std::unique_ptr<TPlinkThread> PlinkThread_;
  std::function<void()> on_session_ended_;
};

}  // namespace qm::connection

#include "connection/connection_control.h"

namespace qm::connection {

void SetTrayHint(ConnectionContext& ctx, const std::string& text) {
  std::string hint = text;
  const std::string& prefix = ctx.state.ProfilePrefix;
  if (!prefix.empty()) hint = "(" + prefix.substr(0, prefix.size() - 1) + ") " + text;
  ctx.controls["TrayIcon1"].SetHint(hint);
  ctx.session.TrayHintText = hint;
}

void SetConnectCaption(ConnectionContext& ctx, const std::string& caption) {
  ctx.controls["Connect"].SetCaption(caption);
  ctx.controls["Connect1"].SetCaption(ctx.controls["Connect"].Caption());
}

void SetTrayPicture(ConnectionContext& ctx, int image) {
  auto& tray = ctx.controls["TrayIcon1"];
  tray.SetTag(image);
  tray.SetCaption("Image" + std::to_string(image));  // lets views notice the change
}

ConnectionControl::ConnectionControl(ConnectionContext& ctx)
    : ctx_(ctx), interpreter_(ctx, *this) {}

ConnectionControl::~ConnectionControl() {
  if (PlinkThread_) {
    // Only reached when the program ends without its stop sequence (tests): make the worker
    // finish instead of leaving a thread behind.
    ctx_.session.StopRequested = true;
    ctx_.session.TerminateClient(0);
    // Its last steps need the main thread.
    while (!PlinkThread_->Finished()) {
      ctx_.dispatcher.ProcessEvents();
      ctx_.clock.SleepMs(5);
    }
    PlinkThread_->Join();
  }
}

void ConnectionControl::ConnectClick() {
  // While a session runs (attempts, retry delays, questions) the toggle stops it, whatever a
  // refused attempt left its caption at; a session that is stopping already needs nothing.
  if (PlinkThread_ && !PlinkThread_->Finished()) {
    if (!ctx_.session.StopRequested || ctx_.controls["Connect"].Caption() == ctx_.messages[18])
      DoDisconnect();
    return;
  }
  if (ctx_.controls["Connect"].Caption() == ctx_.messages[18])
    DoDisconnect();
  else
    DoConnect();
}

void ConnectionControl::ReconnectNow() {
  ctx_.session.CutDelayNow();
  ctx_.dispatcher.Post([] {});  // wakes a delay that waits on this thread
}

void ConnectionControl::DoConnect() {
  if (PlinkThread_) return;
  PlinkThread_ =
      std::make_unique<TPlinkThread>(ctx_, *this, interpreter_, [this] { PlinkThreadTerminate(); });
  PlinkThread_->Start();
}

void ConnectionControl::DoDisconnect() {
  ctx_.monitor->StopPingTimer();
  SetConnectCaption(ctx_, ctx_.messages[41]);
  ctx_.session.AttemptCount = 100;
  ctx_.log.AddStatusLine(ctx_.messages[42]);
  ctx_.session.RequestStop();
  ctx_.session.TerminateClient(0);
  ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption);
}

void ConnectionControl::PlinkThreadTerminate() {
  if (PlinkThread_) PlinkThread_->Join();
  PlinkThread_.reset();
  if (on_session_ended_) on_session_ended_();
}

void ConnectionControl::EnableSettings(bool enable) {
  auto& c = ctx_.controls;
  if (!c["LocalLabel"].Enabled() && !enable) return;  // locked already: keep the ping tags
  for (platform::Control* ctl : c.ChildrenOf("TabSheet2")) {
    if (ctl->Name() == "EnableLoopPing" || ctl->Name() == "EnableEchoPing") {
      if (enable) {
        if (ctl->Tag() == 1) ctl->SetEnabled(true);
      } else {
        ctl->SetTag(ctl->Enabled() ? 1 : 0);
        ctl->SetEnabled(false);
      }
    } else {
      ctl->SetEnabled(enable);
    }
  }
  for (const char* name : {"LocalLabel", "RemoteLabel", "LocalTunnels", "RemoteTunnels"})
    c[name].SetEnabled(enable);
}

}  // namespace qm::connection

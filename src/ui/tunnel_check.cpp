// The tunnel lines where the user meets them: a Connect that a bad line stops before plink is
// launched, and a Save that keeps what was typed and says what is wrong.
#include "connection/tunnel_lines.h"
#include "ui/form.h"

namespace qm::ui {

bool TForm1::TunnelLinesReady() {
  const auto problems =
      connection::CheckTunnelLines(connection::TunnelInputsFromControls(controls_), messages_);
  if (problems.empty()) return true;
  const std::string line =
      messages_.Format(138, {connection::TunnelProblemText(problems.front(), messages_)});
  log_.AddStatusLine(line);
  // Also when the connect was nobody's click (start-up, a resume): the user learns it.
  log_.ShowNotification(line);
  ShowTunnelLine(problems.front());
  return false;
}

void TForm1::DoConnect() {
  if (!connection_->WorkerExists() && !TunnelLinesReady()) return;
  connection_->DoConnect();
}

void TForm1::ReportTunnelLinesAtSave() {
  const auto problems =
      connection::CheckTunnelLines(connection::TunnelInputsFromControls(controls_), messages_);
  if (problems.empty()) return;
  std::string text = messages_[139];
  for (const auto& p : problems) text += "\r\n" + connection::TunnelProblemText(p, messages_);
  p_.desktop.MessageBox(text, "Quillmarsh", platform::MsgIcon::Error, platform::MsgButtons::Ok);
  ShowTunnelLine(problems.front());
}

void TForm1::ShowTunnelLine(const connection::TunnelLineProblem& problem) {
  auto& c = controls_;
  const char* list =
      problem.list == connection::TunnelList::Local ? "LocalTunnels" : "RemoteTunnels";
  c["Form1"].SetVisible(true);
  UpdateShowCaption();
  c["PageControl1"].SetTag(2);
  c["Form1"].SetText(list);
  // A list's Tag is the line its cursor stands on, from 1; set anew so that the view moves
  // there also when it is the same line as last time.
  c[list].SetTag(0);
  c[list].SetTag(problem.number);
}

}  // namespace qm::ui

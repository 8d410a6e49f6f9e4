// quillmarsh-headless [profile]: the tunnel keeper without a window. Status lines go to
// standard output; SIGTERM, SIGINT and SIGHUP end the session as the end of a desktop
// session would, and the program exits 0. When a session ends on its own the program exits
// too: 0 after a clean end of the client, 1 after a failure, so a service manager restarts it,
// and 78 when the session needs an answer nobody is there to give (see headless/exit_status.h).
// Before a suspend (logind's PrepareForSleep on the system bus) the session is stopped, and
// after the resume it starts again.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

#include "app/carried_texts.h"
#include "app/instance_lock.h"
#include "app/startup.h"
#include "connection/tunnel_lines.h"
#include "headless/exit_status.h"
#include "headless/logind_sleep.h"
#include "headless/service_notify.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "platform/netlink.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "settings/app_dir_texts.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form.h"
#include "ui/terminal_desktop.h"

namespace {

// Why a question went unanswered without a terminal, and what to do about it.
std::string NoTerminalReason(const qm::settings::MessageTable& m, bool is_prompt, bool key_file,
                             const std::string& question, const std::string& profile, bool keyring,
                             const std::string& keyring_problem) {
  const std::string passwd = std::string("quillmarsh-passwd") + (keyring ? " --keyring" : "") +
                             (profile.empty() ? "" : " " + profile);
  const std::string run = "quillmarsh-headless" + (profile.empty() ? std::string() : " " + profile);
  if (is_prompt && !keyring_problem.empty())
    return m.Format(key_file ? 201 : 200, {keyring_problem, run});
  if (is_prompt && key_file) return m.Format(202, {passwd});
  if (is_prompt) return m.Format(203, {passwd});
  // Besides plink's host-key question, a session asks only whether a key may go without a
  // pass phrase.
  if (question.find("host key") == std::string::npos) return m.Format(204, {run});
  // A key that differs from the accepted one may be an attack: do not just say "accept it".
  if (question.find("POTENTIAL SECURITY BREACH") != std::string::npos) return m.Format(205, {run});
  return m.Format(206, {run});
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything holds a password: no core dump, no same-user debugger.
  qm::platform::ForbidDumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The help and the reasons given before the window's texts exist are in the chosen
  // language too.
  const qm::settings::MessageTable early = qm::app::ChosenMessages();
  constexpr int kUsage = 441;
  if (auto status = qm::app::AnswerInfoOption(args, "quillmarsh-headless", early[kUsage]))
    return *status;
  std::string no_dir;
  const std::optional<std::string> app_dir = qm::settings::ResolveAppDir(early, &no_dir);
  if (!app_dir) {
    std::cerr << "quillmarsh-headless: " << no_dir << "\n";
    return qm::headless::kExitFailure;
  }
  if (auto problem = qm::app::CommandLineProblem(args, early)) {
    std::cerr << "quillmarsh-headless: " << *problem << "\n"
              << qm::app::TerminalText(early[kUsage]) << "\n";
    return qm::headless::kExitUsage;
  }
  if (args.size() == 1 && !qm::settings::IsSafeProfileName(args[0])) {
    std::cerr << "quillmarsh-headless: " << early.Format(207, {args[0]}) << "\n";
    return qm::headless::kExitUsage;
  }
  const std::string profile = qm::app::ProfileArgument(args).value_or("");
  // The same lock as the tray program's: two programs on one profile would fight over its
  // probe port, its files and the server's session. Held until the process ends.
  qm::app::ProfileLock lock(*app_dir);
  if (lock.Follow(profile.empty() ? "" : profile + "-") ==
      qm::app::InstanceLock::Status::HeldElsewhere) {
    std::cerr << "quillmarsh-headless: "
              << early.Format(208, {profile.empty() ? std::string("default") : profile}) << "\n";
    return qm::headless::kExitAlreadyRunning;
  }
  if (const std::string warning = qm::settings::AppDirWarning(*app_dir, early); !warning.empty())
    std::cerr << "quillmarsh-headless: " << early.Format(209, {warning}) << "\n";
  // Answers to a client that has just died must not kill us.
  signal(SIGPIPE, SIG_IGN);
  // Signals are taken by one thread with sigwait and handed to the loop: no work happens
  // inside a signal handler. Blocked before any other thread exists, so all inherit it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // Not a stop: a request for one status line with the link's figures.
  sigaddset(&stop_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto& clock = qm::platform::DefaultClock();
  qm::platform::LoopDispatcher dispatcher(clock);
  qm::platform::PosixLauncher launcher;
  qm::ui::TerminalDesktop desktop;
  qm::platform::NetlinkWatch network;
  // Nobody may be there to answer a desktop prompt that unlocks the keyring: a locked one
  // is reported instead of waited for.
  auto keyring = qm::platform::DesktopSecretStore(/*may_ask=*/false);
  qm::ui::TForm1 form({dispatcher, clock, desktop, launcher, *app_dir, &network, keyring.get()});
  form.state().DataDirs = qm::platform::ShippedDataDirs(qm::platform::ExecutableDir());
  desktop.SetMessages(&form.messages());
  auto print = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  form.log().SetLineObserver(print);
  form.language_context().on_memo_line = print;
  // A stop must not wait for an answer typed at the terminal.
  desktop.SetEventPump([&] {
    dispatcher.ProcessEvents();
    return form.state().ShuttingDown.load();
  });
  desktop.SetOnNoTerminal([&](bool is_prompt, const std::string& question) {
    const auto& session = form.session();
    const bool key_file = form.controls()["UseKeyfile"].Checked();
    std::string reason;
    if (is_prompt && session.MetQuestion)
      reason = form.messages().Format(
          79, {session.LastQuestion,
               "quillmarsh-headless" + (profile.empty() ? std::string() : " " + profile)});
    else if (is_prompt && session.SecretRefused)
      reason = form.messages().Format(
          key_file ? 78 : 77,
          {std::string("quillmarsh-passwd") + (form.state().KeyringPassword ? " --keyring" : "") +
           (profile.empty() ? "" : " " + profile)});
    else
      reason = NoTerminalReason(form.messages(), is_prompt, key_file, question, profile,
                                form.state().KeyringPassword, session.KeyringProblem);
    std::cerr << "quillmarsh-headless: " << reason << "\n";
    form.log().AddStatusLine(reason);
    // The session ends unanswered; starting it again would only ask again.
    form.session().Outcome = qm::connection::SessionOutcome::NeedsUser;
  });

  // Under a service manager: the status follows the tray hint (the state of the connection
  // and the last probe's result), and the manager hears when we are up and when we stop.
  qm::headless::ServiceNotifier notifier = qm::headless::ServiceNotifier::FromEnvironment();
  qm::headless::StatusFollower status(notifier, dispatcher);
  // Without a manager to tell, a hint that changes with every probe wakes nothing.
  if (notifier.Active())
    form.controls()["TrayIcon1"].Subscribe(
        [&](qm::platform::Control& tray, qm::platform::Change what) {
          if (what == qm::platform::Change::Hint) status.Changed(tray.Hint());
        });

  int exit_code = 0;
  bool stopping = false;
  // Between logind's two sleep signals: the session was stopped for the suspend, and the
  // program waits for the resume instead of ending with the session.
  bool suspended = false;
  std::unique_ptr<qm::headless::LogindSleepListener> sleep;
  form.connection().SetOnSessionEnded([&] {
    if (stopping || form.Closing()) return;
    if (suspended) {
      if (sleep) sleep->ReleaseDelay();
      return;
    }
    exit_code = qm::headless::ExitStatusFor(form.session().Outcome);
    notifier.Notify("STOPPING=1");
    dispatcher.Quit();
  });
  form.SetOnClosed([&] {
    exit_code = qm::headless::kExitClean;
    dispatcher.Quit();
  });

  std::thread signals([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&stop_signals, &sig) != 0) continue;
      if (sig == SIGUSR1) {
        dispatcher.Post([&] { form.log().AddStatusLine(form.monitor().HealthLine()); });
        continue;
      }
      dispatcher.Post([&] {
        if (!stopping) notifier.Notify("STOPPING=1");
        stopping = true;
        // Completes from the loop even when it arrives inside a worker step.
        form.SystemStop();
      });
    }
  });
  signals.detach();

  std::string no_sleep;
  sleep = qm::headless::LogindSleepListener::Start(
      [&](bool start) {
        dispatcher.Post([&, start] {
          if (stopping || form.Closing()) return;
          suspended = start;
          form.PrepareForSleep(start);
          if (start) {
            if (!form.connection().WorkerExists()) sleep->ReleaseDelay();
          } else if (!form.connection().WorkerExists()) {
            // As at start: without a window the tunnel is the program's only purpose.
            form.connection().DoConnect();
          }
        });
      },
      early, &no_sleep);
  if (!sleep) std::cerr << "quillmarsh-headless: " << early.Format(210, {no_sleep}) << "\n";

  form.FormCreate(args);
  // A bad tunnel line stays bad at every attempt: said once, and no service manager restarts
  // a program that needs its user.
  if (const auto bad = qm::connection::CheckTunnelLines(
          qm::connection::TunnelInputsFromControls(form.controls()), form.messages());
      !bad.empty()) {
    const auto& st = form.state();
    for (const auto& problem : bad) {
      const std::string file =
          st.AppDir + st.ProfilePrefix +
          (problem.list == qm::connection::TunnelList::Local ? qm::settings::kLocalPortsFile
                                                             : qm::settings::kRemotePortsFile);
      const std::string line = form.messages().Format(
          140, {qm::connection::TunnelProblemText(problem, form.messages()), file});
      std::cerr << "quillmarsh-headless: " << line << "\n";
      form.log().AddStatusLine(line);
    }
    notifier.Status(form.messages().Format(
        140, {qm::connection::TunnelProblemText(bad.front(), form.messages()),
              st.AppDir + st.ProfilePrefix +
                  (bad.front().list == qm::connection::TunnelList::Local
                       ? qm::settings::kLocalPortsFile
                       : qm::settings::kRemotePortsFile)}));
    notifier.Notify("STOPPING=1");
    std::fflush(stdout);
    std::_Exit(qm::headless::kExitNeedsUser);
  }
  form.AfterCreate();
  // Without a window there is nothing else to do: connect at once, unless a stop came
  // during start-up.
  if (!form.Closing() && !form.connection().WorkerExists()) form.connection().DoConnect();
  notifier.Notify("READY=1");
  dispatcher.Run();
  status.Flush();
  std::fflush(stdout);
  // The signal thread may still wait in sigwait; leave without unwinding it.
  std::_Exit(exit_code);
}

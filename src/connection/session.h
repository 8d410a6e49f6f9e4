// The state of one session, shared by the worker, the output interpreter, connection control
// and the link monitor. Flags and counters other threads touch are atomic; the client's
// process is guarded by one lock between the worker (which closes it) and the main thread
// (which terminates it or asks whether it still runs).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"

namespace qm::connection {

// How the last session ended, for the headless program's exit status. NeedsUser: the session
// stopped for good on something only its user can give (a password or pass phrase that is not
// stored, a host key nobody confirmed), so starting it again unattended cannot help; whatever
// ends a session for that reason sets it, and the headless program exits with a status of its
// own that its service manager does not restart.
enum class SessionOutcome { None, CleanExit, Failure, NeedsUser };

// Why an attempt failed, as far as plink and the session can tell; each has a line in the
// user's words that says what to do.
enum class FailureCause {
  None,
  NameNotFound,
  PortClosed,
  Unreachable,
  ClosedDuringLogin,
  PasswordRefused,
  PassphraseWrong,
  KeyRefused,
  HostKeyChanged,
  LocalPortHeld,
  RemotePortHeld,
  LoginIncomplete,
  NoAnswer,
  ArgumentsRefused,
  ConnectionLost,
  ProbesLost,
};

struct SessionState {
  std::atomic<bool> StopRequested{true};  // no session runs at start
  // Counts stop requests, so that a session start can tell that a stop was asked while it
  // waited for an answer (StopRequested is already set then).
  std::atomic<uint32_t> StopCount{0};
  void RequestStop() {
    ++StopCount;
    StopRequested = true;
    WakeWorker();
  }
  std::atomic<int32_t> AttemptCount{0};
  std::atomic<bool> CredentialSent{false};
  bool HostKeyPending = false;  // main thread only
  std::string HostKeyText;      // main thread only
  std::string Secret;           // main thread only
  // Why the keyring gave no password at the last session start; empty when it did, or when
  // the password does not live there (main thread only).
  std::string KeyringProblem;
  int32_t PingPortNumber = 0;
  std::string TrayHintText;
  std::atomic<int32_t> MissedPings{0};
  std::atomic<int32_t> PingSequence{0};
  std::atomic<bool> PingAnswered{false};
  // "Wrong passphrase" answers seen since the client was launched (main thread only).
  int WrongPassphrases = 0;

  // What plink's event log said in this attempt (reset at each launch; main thread only,
  // except LoggedIn, which the worker reads for the stability rule).
  std::atomic<bool> LoggedIn{false};
  bool TcpConnected = false;
  std::string ServerAddress;    // "host:port" as plink connects to it
  bool SecretInFlight = false;  // the secret went out and the server has not judged it yet
  bool Refused = false;         // a refusal already ended this attempt
  int ForwardsWanted = 0;       // the profile's own forwards in this launch (not the probe's)
  int ForwardsUp = 0;
  bool LocalForwardFailed = false;
  bool RemotePortHeld = false;  // one of the profile's remote forwards was refused
  bool ReachedStable = false;
  FailureCause Cause = FailureCause::None;
  std::string CauseDetail;  // what the cause names: a host, a port, plink's own words
  // The first cause an attempt meets is the one it failed of; a lost connection may turn out
  // to have had a more telling cause.
  void NoteCause(FailureCause cause, const std::string& detail) {
    if (Cause != FailureCause::None && Cause != FailureCause::ConnectionLost) return;
    Cause = cause;
    CauseDetail = detail;
  }
  // Whole session (reset when it starts): the stored secret was refused and is not sent
  // again; a question only the user can answer came, so nothing relaunches unattended; how
  // many attempts in a row the server held a remote port.
  bool SecretRefused = false;
  bool MetQuestion = false;
  bool ArgumentsRefused = false;  // plink refused its command line: no retry can help
  bool Interrupted = false;       // a stable tunnel of this session was lost
  std::string LastCause;          // the line of the last failed attempt
  std::string LastQuestion;       // plink's words, for the notification
  int HeldPortAttempts = 0;
  // The seconds a retry delay still waits, 0 outside one (main thread only).
  int RetrySecondsLeft = 0;
  // Ends a retry delay now: the network came back, or the user asked to reconnect now.
  std::atomic<bool> CutDelay{false};
  void CutDelayNow() {
    CutDelay = true;
    WakeWorker();
  }
  // A worker waiting out a retry delay on its own thread wakes for a stop or a cut.
  void WakeWorker() {
    std::lock_guard<std::mutex> lock(wake_mu_);
    wake_cv_.notify_all();
  }
  // Waits on the worker's thread up to `ms` or until `woken` says so.
  void WaitOnWorker(platform::Clock& clock, uint32_t ms, const std::function<bool()>& woken) {
    std::unique_lock<std::mutex> lock(wake_mu_);
    clock.WaitOn(wake_cv_, lock, ms, woken);
  }
  // Bumped at every answer written to the client: a login has its time limit from there.
  std::atomic<uint32_t> Answers{0};
  void ResetAttempt() {
    LoggedIn = false;
    TcpConnected = false;
    ServerAddress.clear();
    SecretInFlight = false;
    Refused = false;
    ForwardsWanted = 0;
    ForwardsUp = 0;
    LocalForwardFailed = false;
    RemotePortHeld = false;
    ReachedStable = false;
    Cause = FailureCause::None;
    CauseDetail.clear();
  }
  std::atomic<SessionOutcome> Outcome{SessionOutcome::None};

  // The running client, or none.
  void SetProcess(std::unique_ptr<platform::ChildProcess> p) {
    std::lock_guard<std::mutex> lock(process_mu_);
    process_ = std::move(p);
  }
  // Closes and clears the client's handles.
  void CloseProcess() {
    std::unique_ptr<platform::ChildProcess> old;
    {
      std::lock_guard<std::mutex> lock(process_mu_);
      old = std::move(process_);
    }
  }
  // A cleared handle means no client.
  bool ClientRunning() {
    std::lock_guard<std::mutex> lock(process_mu_);
    return process_ && process_->IsRunning();
  }
  bool HasProcess() {
    std::lock_guard<std::mutex> lock(process_mu_);
    return process_ != nullptr;
  }
  // Ends the client so that its exit code reads `code`; nothing when there is none.
  void TerminateClient(uint32_t code) {
    std::lock_guard<std::mutex> lock(process_mu_);
    if (process_) process_->Terminate(code);
  }
  // The worker's own view of its client, valid only inside one attempt: the worker alone
  // clears it, and the main thread uses it only in steps the worker waits for.
  platform::ChildProcess* Process() {
    std::lock_guard<std::mutex> lock(process_mu_);
    return process_.get();
  }

 private:
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  std::mutex process_mu_;
  std::unique_ptr<platform::ChildProcess> process_;
};

}  // namespace qm::connection

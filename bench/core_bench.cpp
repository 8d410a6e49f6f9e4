// Main-thread cost of the work the program does over and over: interpreting a batch of
// verbose client output (forwarding chatter), saving a profile's settings, and writing one
// status line to the log file (kept open, against an open, check and close per line).
#include <benchmark/benchmark.h>
#include <signal.h>

#include "app/status_log.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "ui/form.h"

namespace {

using namespace qm;

struct Program {
  test::FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  test::ScriptedDesktop desktop;
  test::FakeLauncher launcher{&clock};
  test::TempDir dir;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  Program() { form.FormCreate({}); }
};

void BM_InterpretBatch(benchmark::State& state) {
  Program p;
  p.launcher.Add(test::FakeScript{});
  auto r = p.launcher.Launch({"plink"});
  auto proc = p.launcher.Last();
  p.form.session().SetProcess(std::move(r.process));
  std::string batch;
  for (int i = 0; i < state.range(0); ++i)
    batch +=
        "Opening connection to 127.0.0.1:17007 for forwarding from 127.0.0.1:38332\n"
        "Forwarded port closed\n";
  for (auto _ : state) {
    proc->Inject(batch);
    p.form.connection().Interpreter().ProcessStandardIO();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(batch.size()));
  p.form.session().CloseProcess();
}
BENCHMARK(BM_InterpretBatch)->Arg(1)->Arg(100);

void BM_SaveINI(benchmark::State& state) {
  Program p;
  p.form.controls()["SSHServer"].SetText("srv");
  p.form.controls()["DecPass"].SetText("a password of some length");
  for (auto _ : state) {
    auto result = settings::SaveINI(p.form.settings_context());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SaveINI)->Unit(benchmark::kMillisecond);

constexpr const char* kLogLine =
    "[12:00:00 12/18] plink.exe: Opening connection to 127.0.0.1:17007 for forwarding from "
    "127.0.0.1:38332";

void BM_LogLineKeptOpen(benchmark::State& state) {
  Program p;
  settings::ProgramState st;
  st.LogFileName = p.dir.path() + "kept.log";
  app::StatusLog log(p.form.controls(), p.form.messages(), st, p.clock, p.desktop);
  for (auto _ : state) benchmark::DoNotOptimize(log.AppendLogFile(kLogLine));
}
BENCHMARK(BM_LogLineKeptOpen);

// What each line cost before: the file opened, checked and closed for it.
void BM_LogLineOpenedEachTime(benchmark::State& state) {
  test::TempDir dir;
  const std::string path = dir.path() + "each.log";
  const std::string line = std::string(kLogLine) + "\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(platform::AppendFile(path, line));
}
BENCHMARK(BM_LogLineOpenedEachTime);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

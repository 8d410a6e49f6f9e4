// Main-thread cost of the work the program does over and over: interpreting a batch of
// verbose client output (forwarding chatter), and saving a profile's settings.
#include <benchmark/benchmark.h>
#include <signal.h>

#include "platform/dispatcher.h"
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

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

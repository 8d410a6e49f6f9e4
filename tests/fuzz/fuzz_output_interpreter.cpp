// The output interpreter fed arbitrary client output, in batches, inside the whole program
// on the unit tests' fakes (a scripted desktop answers the host-key questions). The client
// only ever gets the secret, "Y" or "N", each as one line and each in answer to something it
// wrote; the secret never reaches the status log unless the client wrote it itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/text.h"
#include "support/harness.h"

using qm::fuzz::Show;
using qm::platform::MsgResult;

namespace {

const std::string kSecret = "Zq9-s3cr3t-Xw";

// The lines the interpreter cuts a batch into, the unfinished last one included.
std::vector<std::string> LinesOf(const std::string& batch) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (batch[i] != '\r' && batch[i] != '\n') continue;
    out.push_back(batch.substr(start, i - start));
    if (batch[i] == '\r' && i + 1 < batch.size() && batch[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < batch.size()) out.push_back(batch.substr(start));
  return out;
}

bool AsksForSecret(const std::string& line) {
  return qm::platform::Contains(line, "Passphrase for key") ||
         qm::platform::Contains(qm::platform::AsciiUpper(line), "PASSWORD:");
}

struct Program : qm::test::Harness {
  std::shared_ptr<qm::test::FakeProcess> proc;
  Program() {
    qm::test::FakeScript s;
    s.output_at_poll[1] = "";
    launcher.Add(s);
    auto r = launcher.Launch({"plink"});
    proc = launcher.Last();
    form.session().SetProcess(std::move(r.process));
    form.session().Secret = kSecret;
    // During a session the toggle reads "Disconnect".
    (*this)["Connect"].SetCaption("Disco&nnect");
  }
  ~Program() { form.session().CloseProcess(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Program p;
  p["ConnectionFilter"].SetChecked(in.ConsumeBool());
  p["UseKeyfile"].SetChecked(in.ConsumeBool());
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i)
    p.desktop.box_answers.push_back(
        in.PickValueInArray({MsgResult::Yes, MsgResult::No, MsgResult::Cancel}));

  std::vector<std::string> batches;
  for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i)
    batches.push_back(in.ConsumeRandomLengthString(600));
  batches.push_back(in.ConsumeRemainingBytesAsString());

  std::string all;
  int asked = 0;
  for (const std::string& batch : batches) {
    all += batch;
    for (const auto& line : LinesOf(batch)) asked += AsksForSecret(line) ? 1 : 0;
    p.proc->Inject(batch);
    p.form.connection().Interpreter().ProcessStandardIO();
  }

  int secrets = 0, yes = 0, no = 0;
  for (const std::string& a : p.proc->Answers()) {
    QM_FUZZ_CHECK(a == kSecret + "\n" || a == "Y\n" || a == "N\n", Show(a));
    secrets += a == kSecret + "\n";
    yes += a == "Y\n";
    no += a == "N\n";
  }
  QM_FUZZ_CHECK(secrets <= asked,
                std::to_string(secrets) + " secrets sent, " + std::to_string(asked) + " prompts");
  QM_FUZZ_CHECK(yes + no <= static_cast<int>(p.desktop.boxes.size()),
                std::to_string(yes + no) + " host-key answers, " +
                    std::to_string(p.desktop.boxes.size()) + " questions");
  if (!qm::platform::Contains(all, kSecret))
    for (const std::string& line : p.Lines())
      QM_FUZZ_CHECK(!qm::platform::Contains(line, kSecret), Show(line));
  return 0;
}

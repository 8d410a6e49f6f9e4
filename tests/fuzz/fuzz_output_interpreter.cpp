// The output interpreter fed arbitrary client output, a batch at each poll of a scripted
// client, in a whole session of the program on the unit tests' fakes (a scripted desktop
// answers the host-key questions). The session ends when the client exits. The client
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  qm::test::Harness h;
  h["DecPass"].SetText(kSecret);
  h["ConnectionFilter"].SetChecked(in.ConsumeBool());
  h["UseKeyfile"].SetChecked(in.ConsumeBool());
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i)
    h.desktop.box_answers.push_back(
        in.PickValueInArray({MsgResult::Yes, MsgResult::No, MsgResult::Cancel}));

  // One batch of output at each poll of the client, which then exits.
  qm::test::FakeScript script;
  std::vector<std::string> batches;
  for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i)
    batches.push_back(in.ConsumeRandomLengthString(600));
  batches.push_back(in.ConsumeRemainingBytesAsString());
  std::string all;
  int asked = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    script.output_at_poll[static_cast<int>(i) + 1] = batches[i];
    all += batches[i];
    for (const auto& line : LinesOf(batches[i])) asked += AsksForSecret(line) ? 1 : 0;
  }
  script.exit_at_poll = static_cast<int>(batches.size()) + 1;
  script.exit_code = 1;
  h.launcher.Add(script);
  h.Connect();
  QM_FUZZ_CHECK(h.WaitSessionEnd(), "the session did not end after the client exited");

  int secrets = 0, yes = 0, no = 0;
  QM_FUZZ_CHECK(h.launcher.Launches() <= 1, std::to_string(h.launcher.Launches()) + " launches");
  auto proc = h.launcher.Last();
  for (const std::string& a : proc ? proc->Answers() : std::vector<std::string>{}) {
    QM_FUZZ_CHECK(a == kSecret + "\n" || a == "Y\n" || a == "N\n", Show(a));
    secrets += a == kSecret + "\n";
    yes += a == "Y\n";
    no += a == "N\n";
  }
  QM_FUZZ_CHECK(secrets <= asked,
                std::to_string(secrets) + " secrets sent, " + std::to_string(asked) + " prompts");
  QM_FUZZ_CHECK(yes + no <= static_cast<int>(h.desktop.boxes.size()),
                std::to_string(yes + no) + " host-key answers, " +
                    std::to_string(h.desktop.boxes.size()) + " questions");
  if (!qm::platform::Contains(all, kSecret))
    for (const std::string& line : h.Lines())
      QM_FUZZ_CHECK(!qm::platform::Contains(line, kSecret), Show(line));
  return 0;
}

// The output interpreter fed arbitrary client output, a batch at each poll of a scripted
// client, in a whole session of the program on the unit tests' fakes (a scripted desktop
// answers the host-key questions). The session ends when the client exits. The client
// only ever gets the secret, "Y" or "N", each as one line and each in answer to a question it
// left unfinished at the end of a batch, the secret only to a question of the kind the
// profile holds; the secret never reaches the status log unless the client wrote it itself,
// and no status line holds a control character.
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

// The unfinished last piece of a batch (empty when the batch ends with a line end).
std::string LastPiece(const std::string& text) {
  const size_t end = text.find_last_of("\r\n");
  return end == std::string::npos ? text : text.substr(end + 1);
}

// A question that may get the secret: the key's own question in a key session (it opens its
// line), a password question in a password session.
bool AsksForSecret(const std::string& piece, bool key_session) {
  if (key_session) return piece.rfind("Passphrase for key \"", 0) == 0;
  return !qm::platform::Contains(piece, "Passphrase for key") &&
         qm::platform::Contains(qm::platform::AsciiUpper(piece), "PASSWORD:");
}

bool HoldsControl(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(line[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  qm::test::Harness h;
  h["DecPass"].SetText(kSecret);
  h["ConnectionFilter"].SetChecked(in.ConsumeBool());
  const bool key_session = in.ConsumeBool();
  h["UseKeyfile"].SetChecked(key_session);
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
  std::string kept;  // an unfinished piece the interpreter may still hold from earlier batches
  for (size_t i = 0; i < batches.size(); ++i) {
    script.output_at_poll[static_cast<int>(i) + 1] = batches[i];
    all += batches[i];
    // Counted generously: the piece as joined with what came before, or on its own (when the
    // earlier part was logged after a quiet poll), each without the program directory, as the
    // interpreter matches it.
    const std::string& dir = h.form.state().AppDir;
    const std::string joined = LastPiece(kept + batches[i]);
    const std::string alone = LastPiece(batches[i]);
    kept = joined;
    if (AsksForSecret(qm::platform::RemoveAllRepeated(joined, dir), key_session) ||
        AsksForSecret(qm::platform::RemoveAllRepeated(alone, dir), key_session))
      ++asked;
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
  for (const std::string& line : h.Lines()) QM_FUZZ_CHECK(!HoldsControl(line), Show(line));
  if (!qm::platform::Contains(all, kSecret))
    for (const std::string& line : h.Lines())
      QM_FUZZ_CHECK(!qm::platform::Contains(line, kSecret), Show(line));
  return 0;
}

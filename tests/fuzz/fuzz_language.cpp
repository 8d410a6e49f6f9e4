// Language files of arbitrary bytes: the line reader keeps its shape (a CR only as part of
// the CR LF a bar stands for, never more lines than there are line ends), and loading and
// choosing a language changes captions and table entries only: what the user typed into
// the edits, the check boxes and the program directory's other files stay as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/controls.h"
#include "platform/text.h"
#include "settings/language.h"
#include "settings/message_table.h"
#include "settings/state.h"
#include "support/fakes.h"
#include "ui/main_window.h"

using qm::fuzz::Show;
namespace settings = qm::settings;

namespace {

const char* const kEdits[] = {"SSHServer", "SSHPort",  "Username",  "DecPass",
                              "plinkargs", "PingPort", "SocksPort", "RetryDelay"};
const char* const kChecks[] = {"UseKeyfile", "BeVerbose", "EnableLoopPing", "EnableSocks"};

void CheckLines(const std::string& bytes) {
  const auto lines = settings::ReadLanguageLines(bytes);
  size_t crs = 0;
  for (size_t k = 1; k < bytes.size() / 2; ++k)
    if (bytes[2 * k] == '\r' && bytes[2 * k + 1] == '\0') ++crs;
  QM_FUZZ_CHECK(lines.size() <= crs, std::to_string(lines.size()) + " lines, " +
                                         std::to_string(crs) + " CRs in " + Show(bytes));
  for (const auto& line : lines)
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == u'\r')
        QM_FUZZ_CHECK(i + 1 < line.size() && line[i + 1] == u'\n',
                      Show(qm::platform::Utf16ToUtf8(line)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool session_running = in.ConsumeBool();
  const int pick = in.ConsumeIntegralInRange(-1, 12);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  CheckLines(bytes);

  qm::test::TempDir dir;
  dir.Write("fuzz.lng", bytes);
  dir.Write("other.lng", std::string("\xFF\xFE"
                                     "E\0O\0F\0\r\0\n\0",
                                     12));
  qm::platform::Controls c;
  qm::ui::CreateMainWindowControls(c);
  settings::MessageTable m;
  qm::ui::InstallWindowRules(c, m);
  m.SetBuiltIn();
  settings::ProgramState st;
  st.AppDir = dir.path();
  settings::LanguageContext ctx{c, m, st, "https://putty.example/", "https://home.example/"};
  for (const char* e : kEdits) c[e].SetText(std::string("typed ") + e);
  for (const char* k : kChecks) c[k].SetChecked(false);
  c["UseKeyfile"].SetChecked(true);

  settings::LoadLanguage(ctx, "fuzz");
  QM_FUZZ_CHECK(st.LanguageFile == "fuzz.lng", Show(st.LanguageFile));
  // The chooser: list the files, pick one (or none), close the list.
  settings::ComboBox1DropDown(ctx);
  QM_FUZZ_CHECK(c["ComboBox1"].items.size() == 2, std::to_string(c["ComboBox1"].items.size()));
  c["ComboBox1"].item_index = pick;
  (void)settings::ComboBox1Change(ctx, session_running);
  settings::ComboBox1CloseUp(ctx);

  for (const char* e : kEdits)
    QM_FUZZ_CHECK(c[e].Text() == std::string("typed ") + e,
                  std::string(e) + " " + Show(c[e].Text()));
  for (const char* k : kChecks)
    QM_FUZZ_CHECK(c[k].Checked() == (std::string(k) == "UseKeyfile"), k);
  QM_FUZZ_CHECK(dir.Read("fuzz.lng") == bytes, "the language file changed");
  return 0;
}

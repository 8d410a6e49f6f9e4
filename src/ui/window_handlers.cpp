#include "ui/window_handlers.h"

#include <utility>

#include "app/carried_texts.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/language.h"

namespace qm::ui {

using platform::Control;

namespace {

constexpr char32_t kBackspace = 8;

// Each numeric field with its entry handler; the maximum is the field's Tag.
struct NumericField {
  const char* name;
  void (WindowHandlers::*enter)();
};
constexpr NumericField kNumericFields[] = {
    {"SSHPort", &WindowHandlers::SSHPortEnter},
    {"RetryDelay", &WindowHandlers::RetryDelayEnter},
    {"SocksPort", &WindowHandlers::SocksPortEnter},
    {"PingPort", &WindowHandlers::SocksPortEnter},
};

const NumericField* FindNumericField(const std::string& name) {
  const std::string key = platform::AsciiLower(name);
  for (const NumericField& f : kNumericFields)
    if (platform::AsciiLower(f.name) == key) return &f;
  return nullptr;
}

bool SameName(const std::string& a, const std::string& b) {
  return platform::AsciiLower(a) == platform::AsciiLower(b);
}

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;  // continuation bytes
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0)
        n = 1;
      else if ((c & 0xF0) == 0xE0)
        n = 2;
      else if ((c & 0xF8) == 0xF0)
        n = 3;
      else
        return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16Units(const std::string& bytes, size_t from, bool big_endian) {
  std::u16string out;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out += static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return out;
}

// A text file as the readme tab shows it: a byte-order mark selects UTF-8 or UTF-16, and
// without one the bytes are this system's code page, UTF-8, with Latin-1 for files that are
// not valid UTF-8.
std::string DecodeTextFile(const std::string& bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  if (bytes.rfind("\xFF\xFE", 0) == 0) return platform::Utf16ToUtf8(Utf16Units(bytes, 2, false));
  if (bytes.rfind("\xFE\xFF", 0) == 0) return platform::Utf16ToUtf8(Utf16Units(bytes, 2, true));
  return IsUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
}

}  // namespace

void NumbersOnly(char32_t& key) {
  if ((key >= U'0' && key <= U'9') || key == kBackspace) return;
  key = 0;
}

bool IsNumericField(const std::string& name) {
  return FindNumericField(name) != nullptr;
}

int TabSheet3Resize(int tab_width) {
  return (tab_width - 4) / 2;
}

bool IsLinkLabel(const std::string& name) {
  return SameName(name, "Label4") || SameName(name, "Label5");
}

bool WindowHandlers::CheckRange(Control& sender) {
  const auto parsed = platform::ParseDecimal(sender.Text());
  const int64_t value = parsed ? *parsed : -1;
  if (value >= 1 && value <= sender.Tag()) return false;
  const auto& m = ctx_.messages;
  // The texts may end in the blank the number follows: one blank, whatever the file says.
  auto before_number = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + " ";
  };
  const std::string& t = sender.Text();
  const bool digits_only = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  const std::string max = std::to_string(sender.Tag());
  // Digits beyond the maximum are a value that is too large, not an empty one.
  const std::string why =
      digits_only && value != 0 ? m.Format(141, {t, max}) : before_number(m[45]) + max;
  ctx_.desktop.MessageBox(why + "\r\n" + before_number(m[46]) + NumericResetValue_, "Quillmarsh",
                          platform::MsgIcon::Error, platform::MsgButtons::Ok);
  sender.SetText(NumericResetValue_);
  ctx_.controls["Form1"].SetText(sender.Name());
  return true;
}

void WindowHandlers::Enter(const std::string& name) {
  if (const NumericField* f = FindNumericField(name)) (this->*(f->enter))();
}

void WindowHandlers::FocusChanged(const std::string& now) {
  const std::string left = std::exchange(focused_, now);
  if (checking_) {
    // The focus coming back to the refused field: its entry runs again, no second check.
    Enter(now);
    return;
  }
  if (!SameName(left, now) && IsNumericField(left)) {
    if (Control* field = ctx_.controls.Find(left)) {
      checking_ = true;
      const bool refused = CheckRange(*field);
      checking_ = false;
      if (refused) return;
    }
  }
  if (!SameName(left, now)) Enter(now);
}

void WindowHandlers::PageControl1Change() {
  Control& memo = ctx_.controls["readmemo"];
  // The status log opens on its newest line, also when lines came while another tab was open.
  if (ctx_.controls["PageControl1"].Tag() == 0) ctx_.controls["StatusMemo"].ScrollToEnd();
  if (ctx_.controls["PageControl1"].Tag() != 4) {
    memo.ClearLines();
    return;
  }
  // The readme in the language's own tongue where one is shipped, else the English one.
  const std::string readme = settings::LocalizedShippedFile(ctx_.state, "readme.txt");
  if (auto bytes = platform::ReadFile(readme)) {
    memo.SetText(DecodeTextFile(*bytes));
  } else {
    memo.ClearLines();
    memo.AddLine(ctx_.messages.Format(164, {"readme.txt"}));
  }
}

void WindowHandlers::Label4Click() {
  OpenWebAddress(app::kPuttyWebPage);
}

void WindowHandlers::Label5Click() {
  // Kept scrambled in the program; unscrambled at each use.
  OpenWebAddress(app::HomepageAddress());
}

void WindowHandlers::OpenWebAddress(const std::string& address) {
  ctx_.desktop.OpenWebAddress(address);
  ctx_.clock.SleepMs(500);
}

void InstallWindowHandlers(WindowHandlerContext ctx) {
  auto handlers = std::make_shared<WindowHandlers>(ctx);
  auto& c = ctx.controls;
  c["Form1"].Subscribe([handlers](Control& form, platform::Change what) {
    if (what == platform::Change::Text) handlers->FocusChanged(form.Text());
  });
  c["PageControl1"].SetOnClick([handlers] { handlers->PageControl1Change(); });
  c["Label4"].SetOnClick([handlers] { handlers->Label4Click(); });
  c["Label5"].SetOnClick([handlers] { handlers->Label5Click(); });
}

}  // namespace qm::ui

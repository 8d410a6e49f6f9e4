#include "settings/language.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"
#include "settings/ini_file.h"

namespace qm::settings {

using platform::Control;
using platform::ControlKind;
using platform::Utf16ToUtf8;

namespace {

constexpr std::u16string_view kLanguagePrefix = u"Language: ";
constexpr std::u16string_view kAuthorPrefix = u"Author: ";
constexpr std::u16string_view kLocaleKeyU16 = u"Locale";

// A locale names files ("readme_de.txt", "qtbase_de.qm"): letters, digits and "_" only, so
// that a language file cannot point at another directory.
std::string SafeLocale(const std::string& value) {
  std::string out;
  for (char ch : value) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')
      out += ch;
    else if (ch == '-')
      out += '_';  // "pt-BR" as "pt_BR"
    else
      return {};
  }
  return out.size() <= 16 ? out : std::string();
}

bool StartsWith(const std::u16string& s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && std::u16string_view(s).substr(0, prefix.size()) == prefix;
}

// Opens the file; nullopt when that fails. A read error ends the content where it happened,
// so whatever was read before it is still used.
std::optional<std::string> OpenAndRead(const std::string& path,
                                       const std::function<void()>& opened) {
  // Close-on-exec, as every descriptor of the program: a client must inherit none.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (opened) opened();
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// A drop-down list shows the text of its selected entry, nothing without a selection.
void Select(Control& box, int index) {
  box.item_index = index;
  bool valid = index >= 0 && static_cast<size_t>(index) < box.items.size();
  box.SetText(valid ? box.items[static_cast<size_t>(index)] : std::string());
}

// The captions that are put together from table entries.
void RefreshBuiltCaptions(LanguageContext& ctx) {
  auto& c = ctx.controls;
  const auto& m = ctx.messages;
  c["TabSheet6"].SetCaption(m[36]);
  if (!ctx.version_text.empty()) c["Label3"].SetCaption(m.Format(160, {ctx.version_text}));
  c["Label5"].SetHint(m.Format(161, {ctx.homepage_address}));
  c["KeepInKeyring"].SetHint(m[163]);
  // The counters read "Local: 0" until a list changes: they follow the language at once.
  c["LocalLabel"].SetCaption(m[39] + ": " + std::to_string(c["LocalTunnels"].Lines().size()));
  c["RemoteLabel"].SetCaption(m[40] + ": " + std::to_string(c["RemoteTunnels"].Lines().size()));
  c["PassLabel"].SetCaption((c["UseKeyfile"].Checked() ? m[43] : m[44]) + ":");
  // The menu item names what it will do, whatever caption the file gave it.
  c["Show1"].SetCaption(c["Form1"].Visible() ? m[34] : m[33]);
  c["Label2"].SetCaption(m[57]);
  c["Label4"].SetCaption(m[58] + " (" + ctx.putty_address + ")");
  c["Label5"].SetCaption(m[59] + " (" + ctx.homepage_address + ")");
  c["Label6"].SetCaption(m[60] + " Tarnwick");
}

}  // namespace

std::vector<std::u16string> ReadLanguageLines(const std::string& bytes) {
  const size_t units = bytes.size() / 2;
  auto unit = [&bytes](size_t k) {
    return static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * k]) |
                                 (static_cast<uint8_t>(bytes[2 * k + 1]) << 8));
  };
  std::vector<std::u16string> lines;
  std::u16string line;
  for (size_t k = 1; k < units; ++k) {  // unit 0 is the byte-order mark
    char16_t u = unit(k);
    if (u == u'\r' && k + 1 < units) {
      lines.push_back(std::move(line));
      line.clear();
      ++k;  // the LF of CR LF, whatever it is
    } else if (u == u'|') {
      line += u"\r\n";
    } else {
      line += u;
    }
  }
  return lines;  // `line` holds an unterminated last line, which is not taken
}

void ReadLang(LanguageContext& ctx) {
  IniFile ini(ctx.state.AppDir + kLanguageChoiceFile);
  ctx.state.LanguageFile = ini.ReadString(kLanguageSection, kLanguageKey, "");
  if (!ctx.state.LanguageFile.empty()) LoadLanguage(ctx, ctx.state.LanguageFile);
}

std::optional<std::string> SaveLang(LanguageContext& ctx) {
  IniFile ini(ctx.state.AppDir + kLanguageChoiceFile);
  if (!ini.WriteString(kLanguageSection, kLanguageKey, ctx.state.LanguageFile))
    return ctx.messages.Format(177, {ini.Path()});
  return std::nullopt;
}

void LoadLanguage(LanguageContext& ctx, std::string name) {
  // Exact test: "x.LNG" becomes "x.LNG.lng".
  if (!platform::Contains(name, ".lng")) name += ".lng";
  const std::string path = platform::FindShippedFile(ctx.state.AppDir, ctx.state.DataDirs, name);
  if (!platform::FileExists(path)) return;
  // The controls model has no repaint lock: views follow each change themselves.
  ctx.state.LanguageFile = name;
  Control& status_memo = ctx.controls["StatusMemo"];
  auto memo_line = [&ctx, &status_memo](const std::string& text) {
    status_memo.AddLine(text);
    if (ctx.on_memo_line) ctx.on_memo_line(text);
  };
  Control& box = ctx.controls["ComboBox1"];
  // The locale belongs to the file: one without a Locale line takes no other file's.
  ctx.state.LanguageLocale.clear();
  // These lines go straight into the memo: no stamp, no log file copy, no trimming.
  auto content = OpenAndRead(path, [&memo_line] { memo_line("Loading Language:"); });
  if (content) {
    for (const std::u16string& line : ReadLanguageLines(*content)) {
      if (StartsWith(line, kLanguagePrefix)) {
        memo_line(Utf16ToUtf8(line));
        box.items.push_back(Utf16ToUtf8(line.substr(kLanguagePrefix.size())));
        Select(box, 0);
      } else if (StartsWith(line, kAuthorPrefix)) {
        memo_line(Utf16ToUtf8(line));
      } else if (line == u"EOF") {
        break;
      } else if (size_t eq = line.find(u'='); eq != std::u16string::npos) {
        const std::u16string key = line.substr(0, eq);
        const std::string value = Utf16ToUtf8(line.substr(eq + 1));
        if (auto n = platform::ParseInt(key))
          ctx.messages.Set(*n, value);  // a number outside the table names no entry
        else if (key == kLocaleKeyU16)
          ctx.state.LanguageLocale = SafeLocale(value);
        else
          SetComponentCaption(ctx.controls, Utf16ToUtf8(key), value);
      }
    }
  }
  RefreshBuiltCaptions(ctx);
  if (ctx.on_locale) ctx.on_locale(ctx.state.LanguageLocale);
}

std::string ApplyChosenMessages(const std::string& app_dir,
                                const std::vector<std::string>& data_dirs, MessageTable& messages) {
  IniFile ini(app_dir + kLanguageChoiceFile);
  std::string name = ini.ReadString(kLanguageSection, kLanguageKey, "");
  if (name.empty()) return {};
  if (!platform::Contains(name, ".lng")) name += ".lng";
  auto content = OpenAndRead(platform::FindShippedFile(app_dir, data_dirs, name), nullptr);
  if (!content) return {};
  std::string locale;
  for (const std::u16string& line : ReadLanguageLines(*content)) {
    if (line == u"EOF") break;
    if (StartsWith(line, kLanguagePrefix) || StartsWith(line, kAuthorPrefix)) continue;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    const std::u16string key = line.substr(0, eq);
    if (auto n = platform::ParseInt(key))
      messages.Set(*n, Utf16ToUtf8(line.substr(eq + 1)));
    else if (key == kLocaleKeyU16)
      locale = SafeLocale(Utf16ToUtf8(line.substr(eq + 1)));
  }
  return locale;
}

std::string LocalizedShippedFile(const ProgramState& state, const std::string& name) {
  const std::string& locale = state.LanguageLocale;
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot),
                    ext = dot == std::string::npos ? "" : name.substr(dot);
  // "pt_BR" looks for readme_pt_BR.txt, then readme_pt.txt.
  std::vector<std::string> tries;
  if (!locale.empty()) tries.push_back(locale);
  if (size_t cut = locale.find('_'); cut != std::string::npos)
    tries.push_back(locale.substr(0, cut));
  for (const std::string& l : tries) {
    const std::string path =
        platform::FindShippedFile(state.AppDir, state.DataDirs, stem + "_" + l + ext);
    if (platform::FileExists(path)) return path;
  }
  return platform::FindShippedFile(state.AppDir, state.DataDirs, name);
}

void ReadLanguageName(LanguageContext& ctx, const std::string& file_name) {
  auto content = OpenAndRead(
      platform::FindShippedFile(ctx.state.AppDir, ctx.state.DataDirs, file_name), nullptr);
  if (!content) return;
  for (const std::u16string& line : ReadLanguageLines(*content)) {
    if (StartsWith(line, kLanguagePrefix)) {
      ctx.controls["ComboBox1"].items.push_back(Utf16ToUtf8(line.substr(kLanguagePrefix.size())));
      return;
    }
  }
}

void SetComponentCaption(platform::Controls& controls, const std::string& name,
                         const std::string& text) {
  Control* c = controls.Find(name);
  if (!c) return;
  switch (c->Kind()) {
    case ControlKind::Label:
    case ControlKind::Button:
    case ControlKind::Panel:
    case ControlKind::CheckBox:
    case ControlKind::TabSheet:
    case ControlKind::MenuItem:
      c->SetCaption(text);
      break;
    default:  // edits, memos, lists, the form itself: no caption a language may set
      break;
  }
}

void ComboBox1DropDown(LanguageContext& ctx) {
  Control& box = ctx.controls["ComboBox1"];
  auto& lang = ctx.language;
  lang.LanguageBeforeDropDown = box.Text();
  box.items.clear();
  Select(box, -1);
  lang.LanguageFileSlots.fill(std::string());
  const auto files = platform::ListShippedFiles(ctx.state.AppDir, ctx.state.DataDirs, ".lng");
  for (size_t i = 0; i < files.size() && i < lang.LanguageFileSlots.size(); ++i) {
    lang.LanguageFileSlots[i] = files[i];
    const size_t before = box.items.size();
    ReadLanguageName(ctx, files[i]);
    // A file without a "Language: " line is listed under its own name, so that list
    // position i keeps standing for slot i.
    if (box.items.size() == before) box.items.push_back(files[i]);
  }
}

std::optional<std::string> ComboBox1Change(LanguageContext& ctx, bool session_running) {
  Control& box = ctx.controls["ComboBox1"];
  const int i = box.item_index;
  // Entries past the listed files (copies LoadLanguage appended) have no slot to load.
  if (i >= 0 && i < kLanguageSlotCount) {
    const std::string slot = ctx.language.LanguageFileSlots[static_cast<size_t>(i)];
    if (!slot.empty() && slot != ctx.state.LanguageFile) {
      LoadLanguage(ctx, slot);
      // LoadLanguage appended a copy of the name and selected the first entry.
      Select(box, 0);
      Select(box, i);
    }
  }
  auto error = SaveLang(ctx);
  // The file may have given the button its idle caption.
  if (session_running) ctx.controls["Connect"].SetCaption(ctx.messages[18]);
  return error;
}

void ComboBox1CloseUp(LanguageContext& ctx) {
  Control& box = ctx.controls["ComboBox1"];
  if (!box.Text().empty()) return;
  box.items = {ctx.language.LanguageBeforeDropDown};
  Select(box, 0);
}

}  // namespace qm::settings

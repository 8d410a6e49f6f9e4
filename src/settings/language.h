// Language files: numbered lines replace entries of the message table, named lines replace
// the caption of the window's control of that name. The choice is kept program-wide in
// "quillmarsh_lng.ini" and applied again at every start.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "settings/message_table.h"
#include "settings/state.h"

namespace qm::settings {

inline constexpr const char* kLanguageChoiceFile = "quillmarsh_lng.ini";
inline constexpr const char* kLanguageSection = "Language";
inline constexpr const char* kLanguageKey = "Language";
inline constexpr int kLanguageSlotCount = 11;
// The key of a language file's line that names its locale ("Locale=de"). No control has this
// name, so a reader that knows nothing of it ignores the line.
inline constexpr const char* kLocaleKey = "Locale";

// What the chooser remembers between its events.
struct LanguageState {
  // File names of the listed language files; list position n stands for slot n.
  std::array<std::string, kLanguageSlotCount> LanguageFileSlots;
  // What ComboBox1 showed when its list was opened.
  std::string LanguageBeforeDropDown;
};

struct LanguageContext {
  platform::Controls& controls;
  MessageTable& messages;
  ProgramState& state;
  std::string putty_address;
  std::string homepage_address;  // plain form; the caller unscrambles it
  std::string version_text{};    // the About tab's version label is built from it
  LanguageState language{};
  // Sees each line the loader puts straight into the status memo (the headless program
  // prints them, as it prints the stamped ones).
  std::function<void(const std::string&)> on_memo_line{};
  // Called after each file applied, with its locale (empty when it names none): a view
  // follows it with translations of its own.
  std::function<void(const std::string&)> on_locale{};
};

// The lines of a language file given as raw bytes, read as 16-bit little-endian code units
// (a trailing odd byte is ignored). The first unit of the file and the unit after each line
// end are dropped (the byte-order mark and the LF of CR LF); a line ends at a CR that has at
// least one more unit after it, so a last line without CR LF is not taken. Every "|" is
// returned as CR LF.
std::vector<std::u16string> ReadLanguageLines(const std::string& bytes);

// The numbered lines of the language chosen in app_dir's choice file, applied over `messages`,
// for a program that has no window to load the whole file into. Returns the file's locale.
std::string ApplyChosenMessages(const std::string& app_dir,
                                const std::vector<std::string>& data_dirs, MessageTable& messages);
// The shipped file `name` ("readme.txt") in the translation for `locale` when there is one
// ("readme_de.txt" for "de" or "de_AT"), else `name` itself; the path found.
std::string LocalizedShippedFile(const ProgramState& state, const std::string& name);

// Reads LanguageFile from the choice file; when it is not empty, applies that language.
void ReadLang(LanguageContext& ctx);
// Stores LanguageFile in the choice file; "Unable to write to <path>" when that failed.
std::optional<std::string> SaveLang(LanguageContext& ctx);
// Applies AppDir + name (".lng" appended when the name lacks it) over the current texts and
// refreshes the captions built from table entries. A missing file changes nothing.
void LoadLanguage(LanguageContext& ctx, std::string name);
// Appends the display name of AppDir + file_name to ComboBox1's list, if it has one.
void ReadLanguageName(LanguageContext& ctx, const std::string& file_name);
// Sets the caption of the control of that name (any letter case) when its kind has one;
// anything else is left alone without a message.
void SetComponentCaption(platform::Controls& controls, const std::string& name,
                         const std::string& text);

// ComboBox1's events: the list is about to open, the user picked an entry, the list closed.
void ComboBox1DropDown(LanguageContext& ctx);
// `session_running`: a session is active (StopRequested clear). Returns SaveLang's error.
std::optional<std::string> ComboBox1Change(LanguageContext& ctx, bool session_running);
void ComboBox1CloseUp(LanguageContext& ctx);

}  // namespace qm::settings

// The main window's design: where each control sits, how large the window and its parts are,
// the order the Tab key runs in and which label names which field, in the pixels of the font
// the window was designed with. The rules that turn it into a layout for the desktop's font
// (lengths and edges scaled by the letter size, check boxes widened for long captions, the
// Tunnels page split) are plain functions here, so a view only maps the results onto widgets.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"

namespace qm::ui {

struct CharSize {
  int x = 0;  // average letter width
  int y = 0;  // letter height
  friend bool operator==(const CharSize&, const CharSize&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int Right() const { return left + width; }  // one past the last column
  int Bottom() const { return top + height; }
  // Whether the two share a pixel; an empty rectangle shares none.
  bool Overlaps(const Rect& o) const {
    return left < o.Right() && o.left < Right() && top < o.Bottom() && o.top < Bottom();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// a·b/c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

// The letter size of the font the design was measured with (8 point at 96 dots per inch).
inline constexpr CharSize kDesignCharSize{6, 13};

// A horizontal and a vertical length of the design for a font of the given letter size.
int ScaleX(int design, CharSize letters);
int ScaleY(int design, CharSize letters);
// A rectangle of the design for that font: its four edges scaled.
Rect Scale(const Rect& design, CharSize letters);

// How a placed control takes its size.
enum class Fit {
  Fixed,    // exactly its rectangle (fields, lists, buttons)
  Caption,  // a label: as wide as its caption, at least as tall as its rectangle (width 0)
  Widen,    // a check box: its width, or wider up to the free room when its caption needs it
};

struct Place {
  const char* name;
  const char* parent;  // the page or panel it sits on
  Rect rect;           // design pixels, relative to the parent
  Fit fit;
};

// Every control the design places by position: the Settings and About tabs, the labels of the
// tunnel lists and the button row. The rest fill their page (the read-only memos) or are laid
// out by the functions below (pages, panels, tunnel lists).
std::span<const Place> DesignPlaces();
// The place of a control (any letter case), nullptr for a control not placed by position.
const Place* FindPlace(std::string_view name);
// A placed control's rectangle for a font of the given letter size. A Caption label's width
// is its caption's, its height at least this one's.
Rect PlacedRect(const Place& place, CharSize letters);

// The right edge (design pixels) a widened check box may reach: the next control of its row
// less a gap, or the usable width of its page where nothing follows.
int WideningLimit(const Place& box);
// The width of a check box whose caption wants `wanted` pixels: at least its designed width,
// at most the room up to the widening limit.
int CheckBoxWidth(const Place& box, int wanted, CharSize letters);

// The room the Settings tab's controls have on their page: its usable width, and its height
// below the tab row.
Size SettingsPageArea(CharSize letters);

// A rectangle for the control of that name.
struct NamedRect {
  const char* name;
  Rect rect;
};

// The window's client area: the design's 584 x 290 and one row for the boxes added since.
Size ClientSize(CharSize letters);
// The page control, anchored to all four edges above the button row, and the button row
// (Panel1), aligned to the bottom, for a client area of the given size.
Rect PagesRect(Size client, CharSize letters);
Rect ButtonRowRect(Size client, CharSize letters);
// Both, by their controls' names.
std::vector<NamedRect> WindowParts(Size client, CharSize letters);
// The four buttons on a button row of the given width: where the design puts them at the
// design's width; a wider row widens each button alike and keeps the margins and gaps, so that
// the row follows the window.
std::vector<NamedRect> ButtonRowButtons(int row_width, CharSize letters);

// The letter size at which the window fits the room a screen gives it: `letters` when the
// client area of ClientSize(letters) fits, else the largest one, smaller in both directions
// in the same proportion, at which it does (never below 1 x 1).
CharSize LettersThatFit(CharSize letters, Size room);
// Where a window's outer rectangle goes so that it lies on `screen` (its available area),
// moved as little as possible: a window larger than the screen keeps its top left corner,
// and with it the title bar and the window's start, on the screen.
Rect KeepOnScreen(const Rect& window, const Rect& screen);

// The Tunnels page for a page of the given size: the two list panels side by side above the
// syntax line, the split where TabSheet3Resize puts it; each list fills its panel below its
// counter. The lists are relative to their panels.
struct TunnelPageLayout {
  Rect local_panel, remote_panel, syntax;
  Rect local_list, remote_list;
  // The five by their controls' names, panels before the lists on them.
  std::vector<NamedRect> Parts() const;
};
TunnelPageLayout LayOutTunnelPage(Size page, CharSize letters);
// The page laid out by LayOutTunnelPage whenever its size changes.
inline constexpr const char* kTunnelPage = "TabSheet3";

// The About tab's title (Label1): bold, at this pixel size.
bool IsTitleLabel(std::string_view name);
int TitleFontPixels(CharSize letters);

// Whether a panel shows its caption, centred in a raised frame (the tunnel syntax line); the
// other panels only hold controls.
bool ShowsItsCaption(const platform::Control& panel);

// The memos that only show text: they fill their page and are not reached with the Tab key.
bool IsReadOnlyMemo(std::string_view name);

// The label that names a field, and the field. A view ties them together (a label's
// accelerator moves the focus to its field; screen readers read the label for the field).
struct Buddy {
  const char* label;
  const char* field;
};
std::span<const Buddy> Buddies();
// The field a label names, nullptr when it names none.
const char* BuddyOf(std::string_view label);

// The Tab key's order through the window: the page control, the Settings tab's controls in
// the model's order without its labels, the two tunnel lists, then the buttons.
std::vector<std::string> TabOrder(platform::Controls& controls);

}  // namespace qm::ui

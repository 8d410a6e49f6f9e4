/*
 * Keeps the window's layout as constant tables in design pixels and turns it into rectangles for a
 * given letter size. Scaled lengths go through ScaleX or ScaleY, which share MulDiv's rounding, so
 * results fit together only when they were asked for with the same letters. Controls with a fixed
 * place come from kPlaces; the page control, the button row and the tunnel page are worked out
 * from the client or page size passed in, and so follow a resize. Nothing is remembered between
 * calls, so a caller whose screen is too small first gets smaller letters from LettersThatFit and
 * then uses those throughout.
 */
#include "ui/window_design.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ui/window_handlers.h"

namespace qm::ui {

using platform::ControlKind;

namespace {

// The design, in pixels at 96 dots per inch.
constexpr int kClientWidth = 584;
constexpr int kAddedRow = 23;  // one of the Settings tab's rows of boxes added since the design
constexpr int kAddedRows = 2 * kAddedRow;
constexpr int kClientHeight = 290 + kAddedRows;
constexpr int kPanelHeight = 37;                                // Panel1, the button row
constexpr int kPagesLeft = 2, kPagesTop = 1, kPagesMargin = 4;  // the page control's frame
constexpr int kTunnelLabelHeight = 25;
constexpr int kMemoTop = 20;  // the tunnel lists below their counters
constexpr int kEditHeight = 21;
constexpr int kCheckHeight = 17;
constexpr int kLabelHeight = 13;
constexpr int kButtonTop = 7, kButtonWidth = 140, kButtonHeight = 25;
constexpr int kSettingsRight = 570;               // the Settings page's usable width
// The lowest field of the page, plinkargs, starts at 199 + 46 = 245 and ends at 266, inside these
// 271 pixels.
constexpr int kSettingsBottom = 248 + kAddedRow;  // and height, below the tab row
// Large enough to pair RetryDelay (top 80) with the box at 86 beside it, and small enough to keep
// rows 23 pixels apart separate.
constexpr int kRowTolerance = 10;  // controls of one row differ this little in their tops
constexpr int kColumnGap = 4;
constexpr int kTitleFontPixels = 16;  // Label1 on the About tab

// The width of 0 is no real width: PlacedRect passes it on as 0, and Fit::Caption marks that it
// has to come from the caption.
constexpr Place Label(const char* name, const char* parent, int left, int top) {
  return {name, parent, {left, top, 0, kLabelHeight}, Fit::Caption};
}
constexpr Place Field(const char* name, int left, int top, int width) {
  return {name, "TabSheet2", {left, top, width, kEditHeight}, Fit::Fixed};
}
constexpr Place Box(const char* name, int left, int top, int width) {
  return {name, "TabSheet2", {left, top, width, kCheckHeight}, Fit::Widen};
}
constexpr Place Button(const char* name, int left) {
  return {name, "Panel1", {left, kButtonTop, kButtonWidth, kButtonHeight}, Fit::Fixed};
}
constexpr const char* kSettings = "TabSheet2";
constexpr const char* kAbout = "TabSheet6";

// Positions count from the parent's corner. The Panel1 buttons must stay in left-to-right order,
// because ButtonRowButtons shares out extra width by their order here and TabOrder lists them in
// it.
constexpr Place kPlaces[] = {
    Label("ServerLabel", kSettings, 3, 6),
    Field("SSHServer", 108, 3, 165),
    Label("ServerLabel2", kSettings, 306, 6),
    Field("SSHPort", 401, 3, 165),
    Label("UsernameLabel", kSettings, 3, 33),
    Field("Username", 108, 30, 165),
    Label("PassLabel", kSettings, 306, 33),
    Field("DecPass", 401, 30, 165),
    Box("ConnectOnStartup", 3, 63, 175),
    Box("ConfirmClose", 184, 63, 172),
    Box("UseCompression", 377, 63, 189),
    Box("ReconnectOnFailure", 3, 86, 175),
    Box("RetryForever", 184, 86, 172),
    Label("RetryLabel", kSettings, 377, 87),
    Field("RetryDelay", 514, 80, 52),
    Box("UseKeyfile", 3, 109, 175),
    Box("EnableSocks", 184, 109, 172),
    Label("PortLabel", kSettings, 377, 110),
    Field("SocksPort", 514, 105, 52),
    Box("BeVerbose", 3, 132, 175),
    Box("ConnectionFilter", 184, 132, 172),
    Box("Notifications", 377, 132, 189),
    Box("EnableLoopPing", 3, 155, 175),
    Box("EnableEchoPing", 184, 155, 172),
    Label("PingLabel", kSettings, 377, 156),
    Field("PingPort", 514, 153, 52),
    // Rows of their own for the boxes added since the design, in its three columns; the rows
    // below them and the window moved down by their height.
    Box("KeepInKeyring", 3, 178, 175),
    Box("UseAgent", 184, 178, 172),
    Box("StartAtLogin", 377, 178, 189),
    Box("QuickProbes", 3, 178 + kAddedRow, 175),
    Label("ExeArgs", kSettings, 3, 180 + kAddedRows),
    Field("plinkargs", 3, 199 + kAddedRows, 353),
    Label("Language1", kSettings, 377, 180 + kAddedRows),
    Field("ComboBox1", 377, 199 + kAddedRows, 189),

    Label("LocalLabel", "Panel2", 6, 3),
    Label("RemoteLabel", "Panel3", 5, 3),

    Label("Label1", kAbout, 20, 12),
    Label("Label2", kAbout, 20, 38),
    Label("Label3", kAbout, 20, 56),
    Label("Label4", kAbout, 20, 74),
    Label("Label6", kAbout, 20, 92),
    Label("Label5", kAbout, 20, 126),

    Button("Connect", 5),
    Button("SaveHide", 149),
    Button("Hide", 294),
    Button("Cancel", 439),
};

constexpr Buddy kBuddies[] = {
    {"ServerLabel", "SSHServer"},
    {"ServerLabel2", "SSHPort"},
    {"UsernameLabel", "Username"},
    {"PassLabel", "DecPass"},
    {"RetryLabel", "RetryDelay"},
    {"PortLabel", "SocksPort"},
    {"PingLabel", "PingPort"},
    {"ExeArgs", "plinkargs"},
    {"Language1", "ComboBox1"},
    // The counters above the tunnel lists name them.
    {"LocalLabel", "LocalTunnels"},
    {"RemoteLabel", "RemoteTunnels"},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Control names are found without regard to case, as the model finds them.
bool SameName(std::string_view a, std::string_view b) {
  // The form of std::equal with both ends also compares lengths, so a name that is only the
  // beginning of another does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

// Computes a * b / c rounded to the nearest integer, with halves going away from zero: 3 * 1 / 2
// gives (3 + 1) / 2 = 2, and -3 * 1 / 2 gives -2. The product is taken in 64 bits so that it
// cannot overflow; c must not be 0, and the quotient has to fit an int.
int MulDiv(int a, int b, int c) {
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t half = std::llabs(c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int ScaleX(int design, CharSize letters) {
  return MulDiv(design, letters.x, kDesignCharSize.x);
}
int ScaleY(int design, CharSize letters) {
  return MulDiv(design, letters.y, kDesignCharSize.y);
}
// The edges are scaled, not the lengths: controls that touch in the design still touch at
// any letter size, where rounding a top and a height on their own could make them overlap.
Rect Scale(const Rect& r, CharSize letters) {
  // At one and a half times the design's letters, a field with top 3 and height 21 gets top 5 and
  // bottom 36, hence height 31. Rounding the height alone would give 32 and a bottom of 37.
  const int left = ScaleX(r.left, letters), top = ScaleY(r.top, letters);
  return {left, top, ScaleX(r.Right(), letters) - left, ScaleY(r.Bottom(), letters) - top};
}

std::span<const Place> DesignPlaces() {
  return kPlaces;
}

// The pointer leads into the constant table and stays valid for the whole run. Controls that are
// laid out by other functions, such as the tunnel lists, have no entry and give nullptr.
const Place* FindPlace(std::string_view name) {
  for (const Place& p : kPlaces)
    if (SameName(p.name, name)) return &p;
  return nullptr;
}

Rect PlacedRect(const Place& place, CharSize letters) {
  return Scale(place.rect, letters);
}

int WideningLimit(const Place& box) {
  // Only the Settings page has check boxes; elsewhere a box keeps its designed width.
  int limit = SameName(box.parent, kSettings) ? kSettingsRight : box.rect.Right();
  // Takes the nearest control to the right in the same row, whatever its kind. ConnectOnStartup
  // (left 3, top 63) has ConfirmClose at 184 and so may reach 180; QuickProbes has no neighbour
  // and may reach 570. The result is a right edge in design pixels, not a width.
  for (const Place& p : kPlaces)
    if (SameName(p.parent, box.parent) && p.rect.left > box.rect.left &&
        std::abs(p.rect.top - box.rect.top) < kRowTolerance)
      limit = std::min(limit, p.rect.left - kColumnGap);
  return limit;
}

int CheckBoxWidth(const Place& box, int wanted, CharSize letters) {
  const Rect designed = Scale(box.rect, letters);
  const int room = ScaleX(WideningLimit(box), letters) - designed.left;
  const int width = designed.width;
  // The upper bound is raised to the designed width because std::clamp is undefined when its
  // bounds cross. At the design's letter size ConnectOnStartup has room for 180 - 3 = 177: a
  // wanted 200 becomes 177, and a wanted 100 stays at the designed 175.
  return std::clamp(wanted, width, std::max(width, room));
}

Size SettingsPageArea(CharSize letters) {
  return {ScaleX(kSettingsRight, letters), ScaleY(kSettingsBottom, letters)};
}

Size ClientSize(CharSize letters) {
  return {ScaleX(kClientWidth, letters), ScaleY(kClientHeight, letters)};
}

// The frame offsets are plain pixels and do not grow with the letters; only the height left for
// the button row is scaled.
Rect PagesRect(Size client, CharSize letters) {
  return {kPagesLeft, kPagesTop, client.width - kPagesMargin,
          client.height - ScaleY(kPanelHeight, letters)};
}

Rect ButtonRowRect(Size client, CharSize letters) {
  const int height = ScaleY(kPanelHeight, letters);
  return {0, client.height - height, client.width, height};
}

std::vector<NamedRect> WindowParts(Size client, CharSize letters) {
  return {{"PageControl1", PagesRect(client, letters)}, {"Panel1", ButtonRowRect(client, letters)}};
}

std::vector<NamedRect> ButtonRowButtons(int row_width, CharSize letters) {
  std::vector<NamedRect> out;
  for (const Place& p : kPlaces)
    if (std::string_view(p.parent) == "Panel1") out.push_back({p.name, PlacedRect(p, letters)});
  // A row narrower than the design adds nothing, so the buttons then keep their designed places
  // instead of shrinking.
  const int extra = std::max(0, row_width - ScaleX(kClientWidth, letters));
  const int n = static_cast<int>(out.size());
  for (int i = 0; i < n; ++i) {
    Rect& r = out[static_cast<size_t>(i)].rect;
    // Each button moves by the growth of those before it, which keeps the gaps as designed.
    // Multiplying before dividing loses no pixel: 10 extra pixels over four buttons shift them by
    // 0, 2, 5 and 7 and widen them by 2, 3, 2 and 3.
    r.left += extra * i / n;
    r.width += extra * (i + 1) / n - extra * i / n;
  }
  return out;
}

CharSize LettersThatFit(CharSize letters, Size room) {
  const auto fits = [&](CharSize xy) {
    const Size client = ClientSize(xy);
    return client.width <= room.width && client.height <= room.height;
  };
  if (fits(letters)) return letters;
  // Both lengths lowered in proportion, a thousandth at a time, until the design fits.
  for (int per_mille = 999; per_mille > 0; --per_mille) {
    // The division drops fractions, so small letters fall by a whole unit at once: 8 by 16 becomes
    // 7 by 15 in the first step. The floor of 1 keeps the design from collapsing to zero size.
    const CharSize smaller{std::max(1, letters.x * per_mille / 1000),
                           std::max(1, letters.y * per_mille / 1000)};
    if (fits(smaller)) return smaller;
  }
  // Reached when no step fits, for example with an empty room; the caller still gets usable
  // letters, though the window may then exceed the room.
  return {1, 1};
}

Rect KeepOnScreen(const Rect& window, const Rect& screen) {
  Rect r = window;
  // The maximum is applied last, so a window larger than the screen keeps its left and top edges
  // visible: with a width of 1200 on a screen from 0 to 1000, left becomes 0 and not -200. The
  // size is never changed.
  r.left = std::max(screen.left, std::min(r.left, screen.Right() - r.width));
  r.top = std::max(screen.top, std::min(r.top, screen.Bottom() - r.height));
  return r;
}

std::vector<NamedRect> TunnelPageLayout::Parts() const {
  return {{"Panel2", local_panel},
          {"Panel3", remote_panel},
          {"TunnelLabel", syntax},
          {"LocalTunnels", local_list},
          {"RemoteTunnels", remote_list}};
}

// Works in the page's actual pixels. The remote panel takes whatever the split leaves, so the two
// panels always fill the width without a gap. The list rectangles count from their own panel's
// corner, which is why both start at left 0.
TunnelPageLayout LayOutTunnelPage(Size page, CharSize letters) {
  TunnelPageLayout l;
  const int syntax_height = ScaleY(kTunnelLabelHeight, letters);
  const int h = page.height - syntax_height;
  l.syntax = {0, h, page.width, syntax_height};
  const int split = TabSheet3Resize(page.width);
  l.local_panel = {0, 0, split, h};
  l.remote_panel = {split, 0, page.width - split, h};
  const int top = ScaleY(kMemoTop, letters);
  // On a page too low for the counter and the syntax line the list gets height 0 rather than a
  // negative one.
  l.local_list = {0, top, l.local_panel.width, std::max(0, h - top)};
  l.remote_list = {0, top, l.remote_panel.width, std::max(0, h - top)};
  return l;
}

bool IsTitleLabel(std::string_view name) {
  return SameName(name, "Label1");
}
int TitleFontPixels(CharSize letters) {
  return ScaleY(kTitleFontPixels, letters);
}

bool ShowsItsCaption(const platform::Control& panel) {
  return panel.Kind() == ControlKind::Panel && SameName(panel.Name(), "TunnelLabel");
}

bool IsReadOnlyMemo(std::string_view name) {
  return SameName(name, "StatusMemo") || SameName(name, "licmemo") || SameName(name, "readmemo");
}

std::span<const Buddy> Buddies() {
  return kBuddies;
}

const char* BuddyOf(std::string_view label) {
  for (const Buddy& b : kBuddies)
    if (SameName(b.label, label)) return b.field;
  return nullptr;
}

// Runs from the page control through the Settings page, in the order the model returns its
// children, to the tunnel lists and the button row. Labels are left out there, as they take no
// input.
std::vector<std::string> TabOrder(platform::Controls& controls) {
  std::vector<std::string> order{"PageControl1"};
  for (platform::Control* c : controls.ChildrenOf(kSettings))
    if (c->Kind() != ControlKind::Label) order.push_back(c->Name());
  order.insert(order.end(), {"LocalTunnels", "RemoteTunnels"});
  for (const Place& p : kPlaces)
    if (SameName(p.parent, "Panel1")) order.push_back(p.name);
  return order;
}

}  // namespace qm::ui

// Stand-in for the GUI class library's controls: a named control with the properties the
// program reads and writes (caption, text or lines, check state, enabled, hint, tag,
// limits), and a registry that finds controls by name without regard to case. Views (the
// Qt window, the headless program's printer) follow a control through its change signal.
#pragma once
#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::platform {

enum class ControlKind {
  Form,
  Label,
  Button,
  Edit,
  Memo,
  CheckBox,
  ComboBox,
  Panel,
  TabSheet,
  PageControl,
  MenuItem,
  Image,
  TrayIcon,
  Timer,
  Other,
};

// What changed. A memo's lines change as a whole (Text) or one at a time: a line added at
// the end, the first line removed, all lines removed. A view follows the single steps in place.
enum class Change {
  Caption,
  Text,
  Checked,
  Enabled,
  Hint,
  Visible,
  Other,
  LineAdded,
  FirstLineDeleted,
  LinesCleared,
  ScrollToEnd,  // a memo's view shows its last line (no state of the model changes)
};

// Whether a change is one to the text or lines of a control.
inline bool ChangesText(Change what) {
  return what == Change::Text || what == Change::LineAdded || what == Change::FirstLineDeleted ||
         what == Change::LinesCleared;
}

// A memo's lines, oldest first. A deque: a status log at its length limit drops its first
// line for every line it adds, and that must not cost a move of every other line.
class LineList {
 public:
  using value_type = std::string;
  using const_iterator = std::deque<std::string>::const_iterator;
  using iterator = const_iterator;
  using size_type = size_t;

  LineList() = default;
  explicit LineList(std::vector<std::string> lines)
      : lines_(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())) {}

  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }
  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const std::string& front() const { return lines_.front(); }
  const std::string& back() const { return lines_.back(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  // The lines as a vector (tunnel lists go to the command line in that form).
  operator std::vector<std::string>() const { return {lines_.begin(), lines_.end()}; }

  friend bool operator==(const LineList& a, const LineList& b) { return a.lines_ == b.lines_; }
  friend bool operator==(const LineList& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  friend class Control;
  std::deque<std::string> lines_;
};

class Control {
 public:
  Control(std::string name, ControlKind kind, std::string parent)
      : name_(std::move(name)), kind_(kind), parent_(std::move(parent)) {}

  const std::string& Name() const { return name_; }
  ControlKind Kind() const { return kind_; }
  const std::string& Parent() const { return parent_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v) { Set(caption_, v, Change::Caption); }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& v) { Set(hint_, v, Change::Hint); }

  // Single-line text (edits) and the whole text of a memo, lines joined by "\n" (a memo's
  // is joined when asked for, not for every line added).
  const std::string& Text() const;
  void SetText(const std::string& v);
  // A memo's lines. A final line break does not start another line.
  const LineList& Lines() const { return lines_; }
  void SetLines(std::vector<std::string> lines);
  // The single steps, each in constant time and told to the observers as its own change.
  void AddLine(const std::string& line);
  void DeleteFirstLine();
  void ClearLines();
  // Asks the views of a memo to bring its last line into view.
  void ScrollToEnd() { Notify(Change::ScrollToEnd); }

  bool Checked() const { return checked_; }
  // Like a click on a check box: changing the state runs the click handler.
  void SetChecked(bool v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { Set(enabled_, v, Change::Enabled); }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { Set(visible_, v, Change::Visible); }
  int Tag() const { return tag_; }
  // Views follow a tag that means something to them (the active page, the tray picture).
  void SetTag(int v) { Set(tag_, v, Change::Other); }
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int v) { max_length_ = v; }
  // Combo-box list and selection.
  std::vector<std::string> items;
  int item_index = -1;

  void SetOnClick(std::function<void()> fn) { on_click_ = std::move(fn); }
  void Click() {
    if (on_click_) on_click_();
  }
  // Views subscribe here; called on the main thread after each change.
  void Subscribe(std::function<void(Control&, Change)> fn) { observers_.push_back(std::move(fn)); }

 private:
  template <typename T>
  void Set(T& field, const T& v, Change what) {
    if (field == v) return;
    field = v;
    Notify(what);
  }
  void Notify(Change what) {
    for (auto& o : observers_) o(*this, what);
  }

  std::string name_;
  ControlKind kind_;
  std::string parent_;
  std::string caption_, hint_;
  mutable std::string text_;
  mutable bool text_stale_ = false;  // a memo's lines changed since text_ was joined
  LineList lines_;
  bool checked_ = false, enabled_ = true, visible_ = true;
  int tag_ = 0;
  int max_length_ = 0;
  std::function<void()> on_click_;
  std::vector<std::function<void(Control&, Change)>> observers_;
};

class Controls {
 public:
  Control& Add(const std::string& name, ControlKind kind, const std::string& parent = "");
  // Case-insensitive lookup; nullptr when absent.
  Control* Find(const std::string& name);
  // Throws std::out_of_range: a control the program itself names must exist.
  Control& operator[](const std::string& name);
  bool Remove(const std::string& name);
  // Controls placed directly on `parent`, in creation order.
  std::vector<Control*> ChildrenOf(const std::string& parent);

 private:
  static std::string Key(const std::string& name);
  std::vector<std::unique_ptr<Control>> order_;
  std::map<std::string, Control*> by_name_;
};

}  // namespace qm::platform

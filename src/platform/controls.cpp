/*
 * Holds the state of named controls and tells observers what changed. SetText, SetLines and
 * SetChecked do nothing for an equal value; otherwise the state is updated before Notify runs, so
 * observers read the new one. A memo's content lives in lines_, and Text joins it into text_ on
 * demand. Controls owns the objects through order_, while by_name_ points to them under
 * lower-cased keys.
 */
#include "platform/controls.h"

#include <algorithm>
#include <stdexcept>

#include "platform/text.h"

namespace qm::platform {

const std::string& Control::Text() const {
  // Adding many lines costs one join at the next read: "a" and "b" give "a\nb", with no final line
  // break.
  if (text_stale_) {
    text_.clear();
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i) text_ += '\n';
      text_ += lines_[i];
    }
    text_stale_ = false;
  }
  return text_;
}

void Control::SetText(const std::string& v) {
  if (kind_ == ControlKind::Memo) {
    SetLines(SplitLines(v));
    return;
  }
  Set(text_, v, Change::Text);
}

void Control::SetLines(std::vector<std::string> lines) {
  if (lines_ == lines) return;
  if (lines.empty()) {
    // Emptying a memo is reported as LinesCleared, not Text, just as a direct clear is.
    ClearLines();
    return;
  }
  lines_ = LineList(std::move(lines));
  text_stale_ = true;
  Notify(Change::Text);
}

void Control::AddLine(const std::string& line) {
  lines_.lines_.push_back(line);
  text_stale_ = true;
  Notify(Change::LineAdded);
}

void Control::DeleteFirstLine() {
  if (lines_.empty()) return;
  lines_.lines_.pop_front();
  text_stale_ = true;
  Notify(Change::FirstLineDeleted);
}

void Control::ClearLines() {
  if (lines_.empty()) return;
  lines_.lines_.clear();
  text_stale_ = true;
  Notify(Change::LinesCleared);
}

void Control::SetChecked(bool v) {
  if (checked_ == v) return;
  checked_ = v;
  Notify(Change::Checked);
  // Observers have run by now, so views are told before the click handler acts. A handler that
  // sets the same state again stops at the equality test above.
  Click();
}

std::string Controls::Key(const std::string& name) {
  return AsciiLower(name);
}

Control& Controls::Add(const std::string& name, ControlKind kind, const std::string& parent) {
  auto c = std::make_unique<Control>(name, kind, parent);
  Control& ref = *c;
  by_name_[Key(name)] = &ref;
  order_.push_back(std::move(c));
  return ref;
}

Control* Controls::Find(const std::string& name) {
  auto it = by_name_.find(Key(name));
  return it == by_name_.end() ? nullptr : it->second;
}

Control& Controls::operator[](const std::string& name) {
  Control* c = Find(name);
  if (!c) throw std::out_of_range("no control " + name);
  return *c;
}

bool Controls::Remove(const std::string& name) {
  auto it = by_name_.find(Key(name));
  if (it == by_name_.end()) return false;
  Control* c = it->second;
  by_name_.erase(it);
  // Erasing the owner destroys the control, so references from Add and pointers from Find to it
  // become invalid.
  order_.erase(std::remove_if(order_.begin(), order_.end(),
                              [c](const std::unique_ptr<Control>& p) { return p.get() == c; }),
               order_.end());
  return true;
}

std::vector<Control*> Controls::ChildrenOf(const std::string& parent) {
  std::vector<Control*> out;
  for (auto& c : order_)
    if (c->Parent() == parent) out.push_back(c.get());
  return out;
}

}  // namespace qm::platform

// The tray icon and its menu as a view of the window model: TrayIcon1 (its Tag picks the
// picture, its Hint is the tooltip) and PopupMenu1's items, kept in step with the model.
#pragma once
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "ui/form.h"
#include "ui/tray.h"

namespace qm::ui::qt {

// The picture for TrayIcon1's Tag: 1 idle, 2 connecting, 3 connected (others: idle).
QIcon TrayPicture(int tag);
// The program's one icon for its windows, the same picture as the launcher's and the software
// centre's (the connected one, installed as quillmarsh.svg).
QIcon ProgramIcon();

class TrayIcon : public QObject {
 public:
  TrayIcon(TForm1& form, platform::Desktop& desktop, QObject* parent = nullptr);
  ~TrayIcon() override;

  // The tray menu at a screen position (a right click on the window).
  void PopupMenuAt(const QPoint& global);

  QSystemTrayIcon& icon() { return icon_; }
  QMenu& menu() { return *menu_; }
  // Tests: the steady clock, in milliseconds, that tells one click gesture from the next.
  void SetClickClock(std::function<int64_t()> now) { click_clock_ = std::move(now); }
  // The picture shown now, by TrayIcon1's Tag.
  int PictureTag() const { return picture_; }

 private:
  void Follow(platform::Control& item, QAction* action);
  void FillMenu(QMenu& menu, const std::string& parent, bool follow);
  void RebuildProfiles();
  void ShowPicture(int tag);

  TForm1& form_;
  platform::Desktop& desktop_;
  QSystemTrayIcon icon_;
  std::unique_ptr<QMenu> menu_;
  QMenu* profiles_ = nullptr;
  int picture_ = 0;
  TrayClickFilter clicks_;
  QElapsedTimer since_start_;
  std::function<int64_t()> click_clock_;
  // Observers of the model outlive this view; they look here before touching it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::ui::qt

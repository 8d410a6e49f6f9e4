// Helpers for tests that drive modal dialogs: something has to act on a dialog from inside
// its own event loop.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace qm::test {

// Once a modal dialog is open, runs `act` on it (from the dialog's event loop). A dialog
// still open 20 s after that is rejected and the test fails, so a broken test cannot hang.
inline void WhenModal(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, clock, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal) {
      poll->stop();
      poll->deleteLater();
      delete clock;
      act(modal);
      // Dropped with the dialog; fires only for one left open.
      QTimer::singleShot(20000, modal, [modal] {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !dialog->isVisible()) return;
        ADD_FAILURE() << "a modal dialog was left open: " << modal->objectName().toStdString();
        dialog->reject();
      });
      return;
    }
    if (clock->elapsed() > 20000) {
      ADD_FAILURE() << "no modal dialog appeared";
      poll->stop();
      poll->deleteLater();
      delete clock;
    }
  });
  poll->start();
}

// Runs the event loop until `pred` holds or 20 s have passed.
inline bool SpinUntil(const std::function<bool()>& pred, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace qm::test

// The running tray program on the session bus: a second start on the same profile asks it to
// show its window instead of refusing to start. Interface org.quillmarsh.Quillmarsh at
// /org/quillmarsh/Quillmarsh, method Open(s profile) -> b: shows the window of the profile
// ("" is the default profile) and answers true, or false when this program does not keep that
// profile. The program owns org.quillmarsh.Quillmarsh (the first one that runs) and a name of
// the profile it keeps, which follows a switch of profile.
#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace qm::ui::qt {

inline constexpr char kProgramService[] = "org.quillmarsh.Quillmarsh";
inline constexpr char kProgramPath[] = "/org/quillmarsh/Quillmarsh";

// The bus name of the program that keeps the profile with this prefix ("" or "name-").
QString ProfileServiceName(const std::string& profile_prefix);

class ProgramService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quillmarsh.Quillmarsh")

 public:
  // `open` shows the window of the profile with the given prefix; false when this program does
  // not keep it.
  explicit ProgramService(std::function<bool(const std::string& prefix)> open,
                          QDBusConnection bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
  ~ProgramService() override;

  // Puts the object on the bus and asks for the program's name. False only when another
  // program holds that name: one that started at the same moment, which keeps the profiles.
  bool TakeProgramName();
  // Puts the object on the bus and takes the names; the profile's name follows `prefix`.
  // False without a session bus.
  bool Follow(const std::string& prefix);

 public slots:
  Q_SCRIPTABLE bool Open(const QString& profile);

 private:
  std::function<bool(const std::string&)> open_;
  QDBusConnection bus_;
  bool registered_ = false;
  bool asked_for_name_ = false;
  QString profile_name_;
};

// A second start: asks the program that keeps the profile to show its window. True when it
// did; false without a session bus or when no program answered within `timeout_ms`.
bool OpenInRunningProgram(const std::optional<std::string>& profile, int timeout_ms = 1000);

}  // namespace qm::ui::qt

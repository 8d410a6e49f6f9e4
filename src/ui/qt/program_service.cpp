#include "ui/qt/program_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <cstdint>

#include "platform/text.h"
#include "settings/settings.h"

namespace qm::ui::qt {

namespace {

std::string PrefixOf(const QString& profile) {
  return profile.isEmpty() ? std::string() : profile.toStdString() + "-";
}

}  // namespace

QString ProfileServiceName(const std::string& profile_prefix) {
  // A bus name holds letters, digits and "_" only: the profile's name as a hash of it.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char ch : profile_prefix) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return QStringLiteral("%1.Profile_%2")
      .arg(QLatin1String(kProgramService))
      .arg(h, 16, 16, QLatin1Char('0'));
}

ProgramService::ProgramService(std::function<bool(const std::string&)> open, QDBusConnection bus,
                               QObject* parent)
    : QObject(parent), open_(std::move(open)), bus_(std::move(bus)) {}

ProgramService::~ProgramService() {
  if (!registered_) return;
  if (!profile_name_.isEmpty()) bus_.unregisterService(profile_name_);
  bus_.unregisterService(QLatin1String(kProgramService));
  bus_.unregisterObject(QLatin1String(kProgramPath));
}

bool ProgramService::TakeProgramName() {
  if (!bus_.isConnected()) return true;
  if (!registered_) {
    // The object first: a start that finds the name finds someone to answer it.
    if (!bus_.registerObject(QLatin1String(kProgramPath), this,
                             QDBusConnection::ExportScriptableSlots))
      return true;
    registered_ = true;
  }
  if (asked_for_name_) return true;
  asked_for_name_ = true;
  // Held by the first tray program only; the others answer under their profiles' names.
  if (bus_.registerService(QLatin1String(kProgramService))) return true;
  auto* bus = bus_.interface();
  return !bus || !bus->isServiceRegistered(QLatin1String(kProgramService)).value();
}

bool ProgramService::Follow(const std::string& prefix) {
  if (!bus_.isConnected()) return false;
  TakeProgramName();
  if (!registered_) return false;
  const QString name = ProfileServiceName(prefix);
  if (name == profile_name_) return true;
  if (!profile_name_.isEmpty()) bus_.unregisterService(profile_name_);
  profile_name_ = bus_.registerService(name) ? name : QString();
  return !profile_name_.isEmpty();
}

bool ProgramService::Open(const QString& profile) {
  // Any program on the bus may call: the name is taken as the command line takes it, and one
  // that would name a file outside the program directory is refused.
  const std::string name = platform::AsciiLower(profile.toStdString());
  if (!name.empty() && !settings::IsSafeProfileName(name)) return false;
  return open_ && open_(PrefixOf(QString::fromStdString(name)));
}

bool OpenInRunningProgram(const std::optional<std::string>& profile, int timeout_ms) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString name = QString::fromStdString(profile.value_or(std::string()));
  // The profile's own program first; then the first one, which may keep several profiles.
  for (const QString& service :
       {ProfileServiceName(PrefixOf(name)), QString::fromLatin1(kProgramService)}) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QLatin1String(kProgramPath),
                                       QLatin1String(kProgramService), QStringLiteral("Open"));
    call << name;
    const QDBusReply<bool> shown = bus.call(call, QDBus::Block, timeout_ms);
    if (shown.isValid() && shown.value()) return true;
  }
  return false;
}

}  // namespace qm::ui::qt

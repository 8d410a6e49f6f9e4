// The desktop keyring (the freedesktop Secret Service, which GNOME Keyring, KWallet and
// KeePassXC serve) as the settings code needs it: one password per profile, found by the
// attributes application=quillmarsh and profile=<name>. The service sits behind this seam so
// that the settings and connection code stay free of D-Bus; unit tests use a fake.
#pragma once
#include <memory>
#include <optional>
#include <string>

namespace qm::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  enum class Found { Yes, No, Unavailable };
  struct Lookup {
    Found found = Found::No;
    std::string secret;  // with Yes
    std::string why;     // with Unavailable: why the keyring gave no answer
  };
  // The password kept for `profile` (empty: the default profile).
  virtual Lookup Find(const std::string& profile) = 0;
  // Keeps `secret` for `profile` under `label`, replacing an earlier one. Returns why not.
  virtual std::optional<std::string> Keep(const std::string& profile, const std::string& label,
                                          const std::string& secret) = 0;
  // Removes the password of `profile`; none kept is no error. Returns why not.
  virtual std::optional<std::string> Forget(const std::string& profile) = 0;
};

// The session bus's Secret Service through libsecret; in a build without it, a store that
// answers every call with "the keyring is not available in this build". A locked collection
// is unlocked only when `may_ask`: the service then asks its user (a desktop prompt, which
// blocks until answered), so a program without a window passes false and hears "locked".
std::unique_ptr<SecretStore> DesktopSecretStore(bool may_ask);
// True when this build has the Secret Service client.
bool KeyringBuilt();

// The label the keyring shows for a profile's password.
std::string KeyringLabel(const std::string& user, const std::string& server);

}  // namespace qm::platform

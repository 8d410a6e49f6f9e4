#include "platform/secret_store.h"

#if QM_KEYRING
#include <libsecret/secret.h>
#endif

namespace qm::platform {

std::string KeyringLabel(const std::string& user, const std::string& server) {
  return "Quillmarsh password for " + user + "@" + server;
}

#if QM_KEYRING

namespace {

// Matching by these two attributes alone (not by the schema's name) also finds a password
// stored by hand: secret-tool store --label=... application quillmarsh profile NAME.
const SecretSchema kSchema = {"org.quillmarsh.Password",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// GLib's error, freed with its message taken.
struct Error {
  GError* e = nullptr;
  ~Error() {
    if (e) g_error_free(e);
  }
  std::string Text(const char* fallback) const { return e && e->message ? e->message : fallback; }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& profile)
      : table(secret_attributes_build(&kSchema, "application", "quillmarsh", "profile",
                                      profile.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

// Unlocks one item or collection through the service, which may ask its user. False when it
// stays locked (the question was dismissed or could not be shown).
bool Unlock(SecretService* service, gpointer object, bool may_ask, std::string* why) {
  *why = "the keyring is locked";
  if (!may_ask) return false;
  GList one{object, nullptr, nullptr};
  GList* unlocked = nullptr;
  Error error;
  const gint n = secret_service_unlock_sync(service, &one, nullptr, &unlocked, &error.e);
  g_list_free_full(unlocked, g_object_unref);
  if (n > 0) return true;
  if (error.e) *why = error.Text("the keyring is locked");
  return false;
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(bool may_ask) : may_ask_(may_ask) {}
  Lookup Find(const std::string& profile) override {
    Lookup result;
    Ref<SecretService> service;
    if (!Open(&service.p, &result.why)) {
      result.found = Found::Unavailable;
      return result;
    }
    Attributes attrs(profile);
    Error error;
    // Locked items too: they are told apart from no item at all.
    GList* items = secret_service_search_sync(service.p, &kSchema, attrs.table, SECRET_SEARCH_NONE,
                                              nullptr, &error.e);
    if (error.e) {
      result.found = Found::Unavailable;
      result.why = error.Text("the search failed");
      return result;
    }
    if (!items) return result;
    auto* item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item) && !Unlock(service.p, item, may_ask_, &result.why)) {
      result.found = Found::Unavailable;
    } else if (!secret_item_load_secret_sync(item, nullptr, &error.e)) {
      result.found = Found::Unavailable;
      result.why = error.Text("the password could not be read");
    } else if (SecretValue* value = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* bytes = secret_value_get(value, &n);
      result.secret.assign(bytes, n);
      secret_value_unref(value);  // libsecret wipes its copy
      result.found = Found::Yes;
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  std::optional<std::string> Keep(const std::string& profile, const std::string& label,
                                  const std::string& secret) override {
    Ref<SecretService> service;
    std::string why;
    if (!Open(&service.p, &why)) return why;
    Error error;
    Ref<SecretCollection> collection;
    collection.p = secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT,
                                                    SECRET_COLLECTION_NONE, nullptr, &error.e);
    if (!collection.p) return error.Text("the keyring has no default collection");
    // Creating an item in a locked collection fails; the service asks its user to unlock.
    if (secret_collection_get_locked(collection.p) &&
        !Unlock(service.p, collection.p, may_ask_, &why))
      return why;
    Attributes attrs(profile);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const gboolean ok =
        secret_service_store_sync(service.p, &kSchema, attrs.table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &error.e);
    secret_value_unref(value);
    if (!ok) return error.Text("the password was not stored");
    return std::nullopt;
  }

  std::optional<std::string> Forget(const std::string& profile) override {
    Ref<SecretService> service;
    std::string why;
    if (!Open(&service.p, &why)) return why;
    Attributes attrs(profile);
    Error error;
    secret_service_clear_sync(service.p, &kSchema, attrs.table, nullptr, &error.e);
    if (error.e) return error.Text("the password was not removed");
    return std::nullopt;
  }

 private:
  bool may_ask_;
  // The service with a session open, the one that carries secrets; libsecret shares it.
  static bool Open(SecretService** service, std::string* why) {
    Error error;
    *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.e);
    if (*service) return true;
    *why = "no Secret Service on the session bus (" + error.Text("unknown error") + ")";
    return false;
  }
};

}  // namespace

std::unique_ptr<SecretStore> DesktopSecretStore(bool may_ask) {
  return std::make_unique<LibsecretStore>(may_ask);
}
bool KeyringBuilt() {
  return true;
}

#else

namespace {
class NoKeyring final : public SecretStore {
 public:
  static constexpr const char* kWhy = "the keyring is not available in this build";
  Lookup Find(const std::string&) override { return {Found::Unavailable, "", kWhy}; }
  std::optional<std::string> Keep(const std::string&, const std::string&,
                                  const std::string&) override {
    return kWhy;
  }
  std::optional<std::string> Forget(const std::string&) override { return kWhy; }
};
}  // namespace

std::unique_ptr<SecretStore> DesktopSecretStore(bool) {
  return std::make_unique<NoKeyring>();
}
bool KeyringBuilt() {
  return false;
}

#endif

}  // namespace qm::platform

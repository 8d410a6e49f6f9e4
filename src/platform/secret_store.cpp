#include "platform/secret_store.h"

#if QM_KEYRING
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <mutex>
#include <type_traits>
#endif

namespace qm::platform {

std::string KeyringLabel(const std::string& user, const std::string& server) {
  return "Quillmarsh password for " + user + "@" + server;
}

#if QM_KEYRING

namespace {

// libsecret, with GLib, GIO and libgcrypt behind it, costs a program about 2 MB of resident
// memory from its start; only a profile that keeps its password in the keyring needs it. So
// it is opened when the keyring is first used, and its functions are looked up then.
struct Libsecret {
  decltype(&::g_error_free) g_error_free;
  decltype(&::g_hash_table_unref) g_hash_table_unref;
  decltype(&::g_list_free_full) g_list_free_full;
  decltype(&::g_object_unref) g_object_unref;
  decltype(&::secret_attributes_build) secret_attributes_build;
  decltype(&::secret_collection_for_alias_sync) secret_collection_for_alias_sync;
  decltype(&::secret_collection_get_locked) secret_collection_get_locked;
  decltype(&::secret_item_get_locked) secret_item_get_locked;
  decltype(&::secret_item_get_secret) secret_item_get_secret;
  decltype(&::secret_item_load_secret_sync) secret_item_load_secret_sync;
  decltype(&::secret_service_clear_sync) secret_service_clear_sync;
  decltype(&::secret_service_get_sync) secret_service_get_sync;
  decltype(&::secret_service_search_sync) secret_service_search_sync;
  decltype(&::secret_service_store_sync) secret_service_store_sync;
  decltype(&::secret_service_unlock_sync) secret_service_unlock_sync;
  decltype(&::secret_value_get) secret_value_get;
  decltype(&::secret_value_new) secret_value_new;
  decltype(&::secret_value_unref) secret_value_unref;
};

constexpr const char* kLibsecretFile = "libsecret-1.so.0";

// The library's functions, or nullptr (and why) when it cannot be opened. Opened once and
// kept: GLib's types cannot be unloaded.
const Libsecret* LoadLibsecret(std::string* why) {
  static std::once_flag once;
  static Libsecret lib;
  static bool loaded = false;
  static std::string failure;
  std::call_once(once, [] {
    void* handle = dlopen(kLibsecretFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = dlerror();
      failure = std::string(kLibsecretFile) + " cannot be loaded (" + (e ? e : "unknown error") +
                "); install libsecret-1-0";
      return;
    }
    bool all = true;
    // The GLib functions come from the library's own dependencies, which dlsym searches too.
    auto look = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (!fn) {
        if (all) failure = std::string(kLibsecretFile) + " lacks " + name;
        all = false;
      }
    };
    look(lib.g_error_free, "g_error_free");
    look(lib.g_hash_table_unref, "g_hash_table_unref");
    look(lib.g_list_free_full, "g_list_free_full");
    look(lib.g_object_unref, "g_object_unref");
    look(lib.secret_attributes_build, "secret_attributes_build");
    look(lib.secret_collection_for_alias_sync, "secret_collection_for_alias_sync");
    look(lib.secret_collection_get_locked, "secret_collection_get_locked");
    look(lib.secret_item_get_locked, "secret_item_get_locked");
    look(lib.secret_item_get_secret, "secret_item_get_secret");
    look(lib.secret_item_load_secret_sync, "secret_item_load_secret_sync");
    look(lib.secret_service_clear_sync, "secret_service_clear_sync");
    look(lib.secret_service_get_sync, "secret_service_get_sync");
    look(lib.secret_service_search_sync, "secret_service_search_sync");
    look(lib.secret_service_store_sync, "secret_service_store_sync");
    look(lib.secret_service_unlock_sync, "secret_service_unlock_sync");
    look(lib.secret_value_get, "secret_value_get");
    look(lib.secret_value_new, "secret_value_new");
    look(lib.secret_value_unref, "secret_value_unref");
    loaded = all;
  });
  if (!loaded && why) *why = failure;
  return loaded ? &lib : nullptr;
}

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
  const Libsecret& lib;
  GError* e = nullptr;
  explicit Error(const Libsecret& l) : lib(l) {}
  ~Error() {
    if (e) lib.g_error_free(e);
  }
  std::string Text(const char* fallback) const { return e && e->message ? e->message : fallback; }
};

struct Attributes {
  const Libsecret& lib;
  GHashTable* table;
  Attributes(const Libsecret& l, const std::string& profile)
      : lib(l),
        table(l.secret_attributes_build(&kSchema, "application", "quillmarsh", "profile",
                                        profile.c_str(), nullptr)) {}
  ~Attributes() { lib.g_hash_table_unref(table); }
};

template <typename T>
struct Ref {
  const Libsecret& lib;
  T* p = nullptr;
  explicit Ref(const Libsecret& l) : lib(l) {}
  ~Ref() {
    if (p) lib.g_object_unref(p);
  }
};

// Unlocks one item or collection through the service, which may ask its user. False when it
// stays locked (the question was dismissed or could not be shown).
bool Unlock(const Libsecret& lib, SecretService* service, gpointer object, bool may_ask,
            std::string* why) {
  *why = "the keyring is locked";
  if (!may_ask) return false;
  GList one{object, nullptr, nullptr};
  GList* unlocked = nullptr;
  Error error(lib);
  const gint n = lib.secret_service_unlock_sync(service, &one, nullptr, &unlocked, &error.e);
  lib.g_list_free_full(unlocked, lib.g_object_unref);
  if (n > 0) return true;
  if (error.e) *why = error.Text("the keyring is locked");
  return false;
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(bool may_ask) : may_ask_(may_ask) {}
  Lookup Find(const std::string& profile) override {
    Lookup result;
    const Libsecret* lib = LoadLibsecret(&result.why);
    if (!lib) {
      result.found = Found::Unavailable;
      return result;
    }
    Ref<SecretService> service(*lib);
    if (!Open(*lib, &service.p, &result.why)) {
      result.found = Found::Unavailable;
      return result;
    }
    Attributes attrs(*lib, profile);
    Error error(*lib);
    // Locked items too: they are told apart from no item at all.
    GList* items = lib->secret_service_search_sync(service.p, &kSchema, attrs.table,
                                                   SECRET_SEARCH_NONE, nullptr, &error.e);
    if (error.e) {
      result.found = Found::Unavailable;
      result.why = error.Text("the search failed");
      return result;
    }
    if (!items) return result;
    // The search hands back items; GLib's checked cast would need the library's type function.
    auto* item = static_cast<SecretItem*>(items->data);
    if (lib->secret_item_get_locked(item) &&
        !Unlock(*lib, service.p, item, may_ask_, &result.why)) {
      result.found = Found::Unavailable;
    } else if (!lib->secret_item_load_secret_sync(item, nullptr, &error.e)) {
      result.found = Found::Unavailable;
      result.why = error.Text("the password could not be read");
    } else if (SecretValue* value = lib->secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* bytes = lib->secret_value_get(value, &n);
      result.secret.assign(bytes, n);
      lib->secret_value_unref(value);  // libsecret wipes its copy
      result.found = Found::Yes;
    }
    lib->g_list_free_full(items, lib->g_object_unref);
    return result;
  }

  std::optional<std::string> Keep(const std::string& profile, const std::string& label,
                                  const std::string& secret) override {
    std::string why;
    const Libsecret* lib = LoadLibsecret(&why);
    if (!lib) return why;
    Ref<SecretService> service(*lib);
    if (!Open(*lib, &service.p, &why)) return why;
    Error error(*lib);
    Ref<SecretCollection> collection(*lib);
    collection.p = lib->secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, nullptr, &error.e);
    if (!collection.p) return error.Text("the keyring has no default collection");
    // Creating an item in a locked collection fails; the service asks its user to unlock.
    if (lib->secret_collection_get_locked(collection.p) &&
        !Unlock(*lib, service.p, collection.p, may_ask_, &why))
      return why;
    Attributes attrs(*lib, profile);
    SecretValue* value =
        lib->secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const gboolean ok =
        lib->secret_service_store_sync(service.p, &kSchema, attrs.table, SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, nullptr, &error.e);
    lib->secret_value_unref(value);
    if (!ok) return error.Text("the password was not stored");
    return std::nullopt;
  }

  std::optional<std::string> Forget(const std::string& profile) override {
    std::string why;
    const Libsecret* lib = LoadLibsecret(&why);
    if (!lib) return why;
    Ref<SecretService> service(*lib);
    if (!Open(*lib, &service.p, &why)) return why;
    Attributes attrs(*lib, profile);
    Error error(*lib);
    lib->secret_service_clear_sync(service.p, &kSchema, attrs.table, nullptr, &error.e);
    if (error.e) return error.Text("the password was not removed");
    return std::nullopt;
  }

 private:
  bool may_ask_;
  // The service with a session open, the one that carries secrets; libsecret shares it.
  static bool Open(const Libsecret& lib, SecretService** service, std::string* why) {
    Error error(lib);
    *service = lib.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.e);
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

// Linux credential store: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Items live in the default collection with attribute "item" = name.
// For secret_service_create_collection_dbus_path_sync, the call libsecret itself
// makes when it stores into a missing default collection; it tells a dismissed
// prompt apart from a failure.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "../token_store.hpp"
#include "gtk_handles.hpp"

namespace qv {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.brinework.quorvista.Token",
      SECRET_SCHEMA_NONE,
      {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using attributes_ptr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using secret_value_ptr = std::unique_ptr<SecretValue, SecretValueUnref>;

attributes_ptr attributes_for(const std::string& name) {
  attributes_ptr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("item"), g_strdup(name.c_str()));
  return attrs;
}

tl::unexpected<Error> describe(const char* what, GError* error) {
  return fail(Errc::unavailable,
              std::string(what) + (error && error->message ? std::string(": ") + error->message : ""));
}

class SecretTokenStore final : public TokenStore {
 public:
  explicit SecretTokenStore(std::string product) : product_(std::move(product)) {}

  Result<std::optional<std::string>> read(std::string_view name) override {
    gtk::object_ptr<SecretService> service;
    if (auto opened = open(service, Need::existing); !opened) return fail(std::move(opened.error()));
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name));
    secret_value_ptr value(
        secret_service_lookup_sync(service.get(), token_schema(), attrs.get(), nullptr, &raw));
    gtk::error_ptr error(raw);
    if (error) return describe("Credential store lookup failed", error.get());
    if (!value) return std::nullopt;
    const char* text = secret_value_get_text(value.get());
    if (!text) return fail(Errc::unavailable, "Credential store item is not text");
    return std::string(text);
  }

  Result<> write(std::string_view name, std::string_view token) override {
    gtk::object_ptr<SecretService> service;
    if (auto opened = open(service, Need::created); !opened) return opened;
    std::string item(name);
    std::string label = product_ + " " + item;
    secret_value_ptr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    GError* raw = nullptr;
    auto attrs = attributes_for(item);
    secret_service_store_sync(service.get(), token_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                              label.c_str(), value.get(), nullptr, &raw);
    gtk::error_ptr error(raw);
    if (error) return describe("Credential store write failed", error.get());
    return {};
  }

  Result<> remove(std::string_view name) override {
    gtk::object_ptr<SecretService> service;
    if (auto opened = open(service, Need::existing); !opened) return opened;
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name));
    secret_service_clear_sync(service.get(), token_schema(), attrs.get(), nullptr, &raw);
    gtk::error_ptr error(raw);  // nothing to remove is not an error
    if (error) return describe("Credential store remove failed", error.get());
    return {};
  }

 private:
  // What an operation needs of the default collection: reading and removing
  // find nothing in a keyring that does not exist; writing creates it.
  enum class Need { existing, created };

  // Connects and makes the default collection usable. A locked one answers
  // lookups with nothing and no error, which must never read as "no token": it
  // is unlocked first, which asks the user (the keyring's own prompt) and
  // blocks this worker thread until they answer. A fresh connection each time:
  // libsecret's shared one caches the locked state and its session dies with a
  // restarted keyring daemon.
  static Result<> open(gtk::object_ptr<SecretService>& service, Need need) {
    GError* raw = nullptr;
    service.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    gtk::error_ptr error(raw);
    if (!service) return describe("Credential store unavailable", error.get());
    gtk::object_ptr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (error) return describe("Credential store unavailable", error.get());
    if (!collection) {
      if (need == Need::existing) return {};
      return create_default_collection(service.get());
    }
    if (!secret_collection_get_locked(collection.get())) return {};
    return unlock(service.get(), collection.get());
  }

  // As libsecret does when it stores into a default collection that is missing:
  // a collection labelled "Default keyring" under the alias "default". The
  // keyring asks the user for the new keyring's password.
  static Result<> create_default_collection(SecretService* service) {
    GHashTable* properties = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                   reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string("Default keyring")));
    attributes_ptr owned(properties);
    GError* raw = nullptr;
    gchar* path = secret_service_create_collection_dbus_path_sync(
        service, properties, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE, nullptr, &raw);
    gtk::error_ptr error(raw);
    // A dismissed prompt creates nothing: no path, or the empty path "/".
    const bool created = path && std::string_view(path) != "/";
    g_free(path);
    if (error) return describe("Credential store could not create a keyring", error.get());
    if (!created) return fail(Errc::unavailable, "Credential store has no default keyring");
    return {};
  }

  static Result<> unlock(SecretService* service, SecretCollection* collection) {
    GList objects{collection, nullptr, nullptr};
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    gint count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, &raw);
    gtk::error_ptr error(raw);
    g_list_free_full(unlocked, g_object_unref);
    if (error) return describe("Credential store unlock failed", error.get());
    // A dismissed prompt unlocks nothing and reports no error.
    if (count == 0) return fail(Errc::unavailable, "Credential store is locked");
    return {};
  }

  std::string product_;
};

}  // namespace

std::unique_ptr<TokenStore> make_token_store(std::string product_name) {
  return std::make_unique<SecretTokenStore>(std::move(product_name));
}

}  // namespace qv

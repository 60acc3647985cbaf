// Linux credential store: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Items live in the default collection with attribute "item" = name.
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
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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

std::string describe(const char* what, GError* error) {
  return std::string(what) + (error && error->message ? std::string(": ") + error->message : "");
}

class SecretTokenStore final : public TokenStore {
 public:
  explicit SecretTokenStore(std::string product) : product_(std::move(product)) {}

  TokenRead read(std::string_view name) override {
    gtk::object_ptr<SecretService> service;
    if (std::string err = open(service); !err.empty()) return {std::nullopt, err};
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name));
    secret_value_ptr value(
        secret_service_lookup_sync(service.get(), token_schema(), attrs.get(), nullptr, &raw));
    gtk::error_ptr error(raw);
    if (error) return {std::nullopt, describe("Credential store lookup failed", error.get())};
    if (!value) return {};
    const char* text = secret_value_get_text(value.get());
    if (!text) return {std::nullopt, "Credential store item is not text"};
    return {std::string(text), {}};
  }

  std::string write(std::string_view name, std::string_view token) override {
    gtk::object_ptr<SecretService> service;
    if (std::string err = open(service); !err.empty()) return err;
    std::string item(name);
    std::string label = product_ + " " + item;
    secret_value_ptr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    GError* raw = nullptr;
    auto attrs = attributes_for(item);
    secret_service_store_sync(service.get(), token_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                              label.c_str(), value.get(), nullptr, &raw);
    gtk::error_ptr error(raw);
    return error ? describe("Credential store write failed", error.get()) : "";
  }

  std::string remove(std::string_view name) override {
    gtk::object_ptr<SecretService> service;
    if (std::string err = open(service); !err.empty()) return err;
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name));
    secret_service_clear_sync(service.get(), token_schema(), attrs.get(), nullptr, &raw);
    gtk::error_ptr error(raw);  // nothing to remove is not an error
    return error ? describe("Credential store remove failed", error.get()) : "";
  }

 private:
  // Connects and checks the default collection: a locked one answers lookups
  // with nothing and no error, which must never read as "no token". A fresh
  // connection each time: libsecret's shared one caches the locked state and
  // its session dies with a restarted keyring daemon.
  static std::string open(gtk::object_ptr<SecretService>& service) {
    GError* raw = nullptr;
    service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                           nullptr, &raw));
    gtk::error_ptr error(raw);
    if (!service) return describe("Credential store unavailable", error.get());
    gtk::object_ptr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (error) return describe("Credential store unavailable", error.get());
    if (!collection) return "Credential store has no default keyring";
    if (secret_collection_get_locked(collection.get())) return "Credential store is locked";
    return "";
  }

  std::string product_;
};

}  // namespace

std::unique_ptr<TokenStore> make_token_store(std::string product_name) {
  return std::make_unique<SecretTokenStore>(std::move(product_name));
}

}  // namespace qv

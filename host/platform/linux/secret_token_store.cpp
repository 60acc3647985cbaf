// Linux credential store: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Items live in the default collection with the attributes "item" =
// name and "service" = the identity host the tokens belong to.
// For secret_service_create_collection_dbus_path_sync, the call libsecret itself
// makes when it stores into a missing default collection; it tells a dismissed
// prompt apart from a failure.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <mutex>

#include "../token_store.hpp"
#include "gtk_handles.hpp"

namespace qv {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {"com.brinework.quorvista.Token",
                                      SECRET_SCHEMA_NONE,
                                      {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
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

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using item_list_ptr = std::unique_ptr<GList, ItemListFree>;

// The item's attributes; without a service, every item of that name (old items among them).
attributes_ptr attributes_for(const std::string& name, const std::string* service) {
  attributes_ptr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("item"), g_strdup(name.c_str()));
  if (service) g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(service->c_str()));
  return attrs;
}

tl::unexpected<Error> describe(const char* what, GError* error) {
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return fail(Errc::unavailable, "Credential store did not answer in time");
  return fail(Errc::unavailable,
              std::string(what) + (error && error->message ? std::string(": ") + error->message : ""));
}

// A cancellable that a stop request cancels: it ends libsecret's waits (a prompt is dismissed).
class StopCancellable {
 public:
  explicit StopCancellable(std::stop_token stop)
      : cancellable_(g_cancellable_new()),
        on_stop_(std::move(stop), [c = cancellable_.get()] { g_cancellable_cancel(c); }) {}
  GCancellable* get() const { return cancellable_.get(); }

 private:
  gtk::object_ptr<GCancellable> cancellable_;
  std::stop_callback<std::function<void()>> on_stop_;
};

class SecretTokenStore final : public TokenStore {
 public:
  explicit SecretTokenStore(TokenStoreOwner owner) : owner_(std::move(owner)) {}

 protected:
  Result<std::optional<std::string>> do_read(std::string_view name, std::stop_token stop) override {
    StopCancellable cancel(std::move(stop));
    auto service = open(Need::existing, cancel.get());
    if (!service) return fail(std::move(service.error()));
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name), &owner_.service);
    secret_value_ptr value(
        secret_service_lookup_sync(service->get(), token_schema(), attrs.get(), cancel.get(), &raw));
    gtk::error_ptr error(raw);
    if (error) return forget_on(describe("Credential store lookup failed", error.get()));
    if (!value && owner_.adopts_unmarked) {
      auto old = unmarked_items(service->get(), name, cancel.get());
      if (!old) return fail(std::move(old.error()));
      for (GList* l = old->get(); l && !value; l = l->next)
        value.reset(secret_item_get_secret(SECRET_ITEM(l->data)));
    }
    if (!value) return std::nullopt;
    const char* text = secret_value_get_text(value.get());
    if (!text) return fail(Errc::unavailable, "Credential store item is not text");
    return std::string(text);
  }

  Result<> do_write(std::string_view name, std::string_view token, std::stop_token stop) override {
    StopCancellable cancel(std::move(stop));
    auto service = open(Need::created, cancel.get());
    if (!service) return fail(std::move(service.error()));
    std::string item(name);
    std::string label = owner_.product_name + " " + item + " (" + owner_.service + ")";
    secret_value_ptr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    GError* raw = nullptr;
    auto attrs = attributes_for(item, &owner_.service);
    secret_service_store_sync(service->get(), token_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                              label.c_str(), value.get(), cancel.get(), &raw);
    gtk::error_ptr error(raw);
    if (error) return forget_on(describe("Credential store write failed", error.get()));
    // The old item would only shadow nothing now; a failure to remove it changes no answer.
    if (owner_.adopts_unmarked) (void)remove_unmarked(service->get(), name, cancel.get());
    return {};
  }

  Result<> do_remove(std::string_view name, std::stop_token stop) override {
    StopCancellable cancel(std::move(stop));
    auto service = open(Need::existing, cancel.get());
    if (!service) return fail(std::move(service.error()));
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name), &owner_.service);
    secret_service_clear_sync(service->get(), token_schema(), attrs.get(), cancel.get(), &raw);
    gtk::error_ptr error(raw);  // nothing to remove is not an error
    if (error) return forget_on(describe("Credential store remove failed", error.get()));
    if (owner_.adopts_unmarked) return remove_unmarked(service->get(), name, cancel.get());
    return {};
  }

 private:
  // What an operation needs of the default collection: reading and removing
  // find nothing in a keyring that does not exist; writing creates it.
  enum class Need { existing, created };

  // The connection, opened once and kept; dropped after a failure so that the
  // next call connects again (its session dies with a restarted keyring daemon).
  Result<gtk::object_ptr<SecretService>> connection(GCancellable* cancel) {
    std::lock_guard lock(mutex_);
    if (!service_) {
      GError* raw = nullptr;
      service_.reset(
          secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancel, &raw));
      gtk::error_ptr error(raw);
      if (!service_) return describe("Credential store unavailable", error.get());
    }
    return gtk::object_ptr<SecretService>(SECRET_SERVICE(g_object_ref(service_.get())));
  }

  template <class E>
  E forget_on(E failure) {
    std::lock_guard lock(mutex_);
    service_.reset();
    return failure;
  }

  // Connects and makes the default collection usable. A locked one answers
  // lookups with nothing and no error, which must never read as "no token": it
  // is unlocked first, which asks the user (the keyring's own prompt) and
  // blocks this worker thread until they answer or the call is stopped. The
  // collection is looked up afresh each time: its locked state changes outside.
  Result<gtk::object_ptr<SecretService>> open(Need need, GCancellable* cancel) {
    auto service = connection(cancel);
    if (!service) return service;
    GError* raw = nullptr;
    gtk::object_ptr<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &raw));
    gtk::error_ptr error(raw);
    if (error) return forget_on(describe("Credential store unavailable", error.get()));
    Result<> usable;
    if (!collection)
      usable = need == Need::existing ? Result<>{} : create_default_collection(service->get(), cancel);
    else if (secret_collection_get_locked(collection.get()))
      usable = unlock(service->get(), collection.get(), cancel);
    if (!usable) return fail(std::move(usable.error()));
    return service;
  }

  // This product's items of that name stored before items carried a service.
  static Result<item_list_ptr> unmarked_items(SecretService* service, std::string_view name,
                                              GCancellable* cancel) {
    GError* raw = nullptr;
    auto attrs = attributes_for(std::string(name), nullptr);
    item_list_ptr found(secret_service_search_sync(
        service, token_schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel, &raw));
    gtk::error_ptr error(raw);
    if (error) return describe("Credential store lookup failed", error.get());
    GList* unmarked = nullptr;
    for (GList* l = found.get(); l; l = l->next) {
      attributes_ptr item_attrs(secret_item_get_attributes(SECRET_ITEM(l->data)));
      if (!g_hash_table_contains(item_attrs.get(), "service"))
        unmarked = g_list_prepend(unmarked, g_object_ref(l->data));
    }
    return item_list_ptr(unmarked);
  }

  static Result<> remove_unmarked(SecretService* service, std::string_view name, GCancellable* cancel) {
    auto old = unmarked_items(service, name, cancel);
    if (!old) return fail(std::move(old.error()));
    for (GList* l = old->get(); l; l = l->next) {
      GError* raw = nullptr;
      secret_item_delete_sync(SECRET_ITEM(l->data), cancel, &raw);
      gtk::error_ptr error(raw);
      if (error) return describe("Credential store remove failed", error.get());
    }
    return {};
  }

  // As libsecret does when it stores into a default collection that is missing:
  // a collection labelled "Default keyring" under the alias "default". The
  // keyring asks the user for the new keyring's password.
  static Result<> create_default_collection(SecretService* service, GCancellable* cancel) {
    GHashTable* properties = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                   reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string("Default keyring")));
    attributes_ptr owned(properties);
    GError* raw = nullptr;
    gchar* path = secret_service_create_collection_dbus_path_sync(
        service, properties, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE, cancel, &raw);
    gtk::error_ptr error(raw);
    // A dismissed prompt creates nothing: no path, or the empty path "/".
    const bool created = path && std::string_view(path) != "/";
    g_free(path);
    if (error) return describe("Credential store could not create a keyring", error.get());
    if (!created) return fail(Errc::unavailable, "Credential store has no default keyring");
    return {};
  }

  static Result<> unlock(SecretService* service, SecretCollection* collection, GCancellable* cancel) {
    GList objects{collection, nullptr, nullptr};
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    gint count = secret_service_unlock_sync(service, &objects, cancel, &unlocked, &raw);
    gtk::error_ptr error(raw);
    g_list_free_full(unlocked, g_object_unref);
    if (error) return describe("Credential store unlock failed", error.get());
    // A dismissed prompt unlocks nothing and reports no error.
    if (count == 0) return fail(Errc::unavailable, "Credential store is locked");
    return {};
  }

  TokenStoreOwner owner_;
  std::mutex mutex_;
  gtk::object_ptr<SecretService> service_;
};

}  // namespace

std::unique_ptr<TokenStore> make_token_store(TokenStoreOwner owner) {
  return std::make_unique<SecretTokenStore>(std::move(owner));
}

}  // namespace qv

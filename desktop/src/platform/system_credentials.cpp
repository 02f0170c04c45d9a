// The system's secret store: the Secret Service (libsecret), one item per service and
// user name, found again by those two attributes (`secret-tool lookup service …
// user …` shows it). Every failure, a missing session bus included, is an error
// value, so the caller falls back to its file.
//
// Reads and removals search the items themselves: libsecret's password calls report a
// locked item as no item at all (a lookup whose unlock window was cancelled) or pass
// over it (a clear), so a locked keyring would look like one without the token, and a
// removal that removed nothing like one that did.
#include "platform/system_credentials.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace brelvano {
namespace {

// Items are matched by their attributes alone, whatever schema wrote them.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "live.brelvano.connect.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service failure";
  if (error) g_error_free(error);
  return text;
}

// The items of the names, each unlocked first when `unlock` asks for it (an item the
// user keeps locked comes back locked).
class FoundItems {
 public:
  static std::expected<FoundItems, std::string> search(std::string_view service, std::string_view user, Unlock unlock,
                                                       bool with_secrets) {
    GError* error = nullptr;
    SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!secret_service) return std::unexpected(take_message(error));
    std::string service_text(service), user_text(user);
    GHashTable* attributes = secret_attributes_build(credential_schema(), "service", service_text.c_str(), "user",
                                                     user_text.c_str(), nullptr);
    int flags = SECRET_SEARCH_ALL;
    if (unlock == Unlock::ask) flags |= SECRET_SEARCH_UNLOCK;
    if (with_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GList* items = secret_service_search_sync(secret_service, credential_schema(), attributes,
                                              static_cast<SecretSearchFlags>(flags), nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(secret_service);
    if (error) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(take_message(error));
    }
    return FoundItems(items);
  }

  FoundItems(FoundItems&& other) noexcept : items_(std::exchange(other.items_, nullptr)) {}
  FoundItems(const FoundItems&) = delete;
  FoundItems& operator=(const FoundItems&) = delete;
  FoundItems& operator=(FoundItems&&) = delete;
  ~FoundItems() { g_list_free_full(items_, g_object_unref); }

  template <class F>
  void each(F&& f) const {
    for (GList* item = items_; item; item = item->next) f(SECRET_ITEM(item->data));
  }

 private:
  explicit FoundItems(GList* items) : items_(items) {}
  GList* items_;
};

// Whether the keyring that takes new items is there and unlocked.
std::expected<bool, std::string> default_keyring_open() {
  GError* error = nullptr;
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!secret_service) return std::unexpected(take_message(error));
  SecretCollection* collection = secret_collection_for_alias_sync(secret_service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(secret_service);
  if (error) return std::unexpected(take_message(error));
  bool open = collection && !secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  return open;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user,
                                                              Unlock unlock) override {
    auto found = FoundItems::search(service, user, unlock, true);
    if (!found) return std::unexpected(std::move(found.error()));
    std::optional<std::string> secret;
    bool locked = false;
    found->each([&](SecretItem* item) {
      if (secret) return;
      if (secret_item_get_locked(item)) {
        locked = true;
        return;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) return;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      secret = std::string(bytes, length);
      secret_value_unref(value);
    });
    if (!secret && locked) return std::unexpected(std::string(CREDENTIALS_LOCKED));
    return secret;
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view user, std::string_view secret,
                                         Unlock unlock) override {
    // The store itself asks for the password of a locked keyring, or for a new one where
    // there is none yet.
    if (unlock == Unlock::leave_locked) {
      auto open = default_keyring_open();
      if (!open) return std::unexpected(std::move(open.error()));
      if (!*open) return std::unexpected(std::string(CREDENTIALS_LOCKED));
    }
    GError* error = nullptr;
    std::string label = fmt::format("{} {}", service, user);
    gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 std::string(secret).c_str(), nullptr, &error, "service",
                                                 std::string(service).c_str(), "user", std::string(user).c_str(),
                                                 nullptr);
    if (error || !stored) return std::unexpected(take_message(error));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user, Unlock unlock) override {
    auto found = FoundItems::search(service, user, unlock, false);
    if (!found) return std::unexpected(std::move(found.error()));
    std::optional<std::string> failure;
    found->each([&](SecretItem* item) {
      if (secret_item_get_locked(item)) {
        failure = CREDENTIALS_LOCKED;
        return;
      }
      GError* error = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &error) && !failure) failure = take_message(error);
      else if (error) g_error_free(error);
    });
    if (failure) return std::unexpected(std::move(*failure));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace brelvano

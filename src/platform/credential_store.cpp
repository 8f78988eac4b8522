/*
 * Stores, reads and deletes passwords as Secret Service items through libsecret, with the blocking
 * calls wrapped for coroutines. An entry pairs the process-wide service handle with an account;
 * its operations build the matching attributes afresh, make one synchronous call and turn a GError
 * into a failure message. The free functions obtain an entry first, so the connection and the NUL
 * check come before an item is touched. The async forms run that same path on the blocking pool
 * and resume the awaiting coroutine with the outcome.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "base/runtime.hpp"

namespace brackmoor::platform {

namespace asio = boost::asio;

// Allocated once, on a successful connection, and never freed, so the raw pointer held by each
// KeychainEntry stays valid.
struct CredentialStore {
  SecretService* service;
};

namespace {

// Items are matched by service and account only, so an item made by another tool with the same two
// attributes (e.g. `secret-tool store service brackmoor account ID`) is the same item.
const SecretSchema kSchema = {
    "com.tovik.brackmoor.Password",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// Takes ownership of `error`: the text is copied out before the GError is freed, so callers must
// not use it afterwards. A null error or message gives the fallback text.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return message;
}

// Owns the attribute table of one item for the length of one call.
class Attributes {
 public:
  explicit Attributes(const std::string& account)
      : table_(secret_attributes_build(&kSchema, "service", kKeychainService, "account", account.c_str(), nullptr)) {}
  ~Attributes() {
    if (table_) g_hash_table_unref(table_);
  }
  // A copy would drop the same table reference twice.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

outcome<CredentialStore*> init_keychain_store() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return fail(take_message(error));
  return new CredentialStore{service};
}

const outcome<CredentialStore*>& default_store() {
  // A function-local static: concurrent first callers wait for the one initialisation.
  static const outcome<CredentialStore*> store = init_keychain_store();
  return store;
}

}  // namespace

outcome<KeychainEntry> keychain_entry(const std::string& account) {
  const auto& store = default_store();
  if (!store) return fail(store.error());
  // D-Bus strings end at a NUL: such an account would silently address another server's item.
  if (account.find('\0') != std::string::npos) return fail("an account name cannot contain a NUL character");
  return KeychainEntry(*store, account);
}

outcome<void> KeychainEntry::set_password(const std::string& password) const {
  Attributes attributes(account_);
  // The length is passed explicitly, so a password holding a NUL is not cut there.
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  std::string label = fmt::format("{} {}", kKeychainService, account_);
  GError* error = nullptr;
  gboolean stored = secret_service_store_sync(store_->service, &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), value, nullptr, &error);
  // Released before the result is checked, so the failure return does not leak it.
  secret_value_unref(value);
  if (!stored) return fail(take_message(error));
  return {};
}

outcome<std::string> KeychainEntry::get_password() const {
  Attributes attributes(account_);
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_sync(store_->service, &kSchema, attributes.get(), nullptr, &error);
  // A missing item comes back as null without an error, so the two checks tell a failed call from
  // an absent item.
  if (error) return fail(take_message(error));
  if (!value) return fail("no matching entry found in the Secret Service");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copies while `value` still owns the bytes. The explicit length keeps embedded NULs: "ab", NUL,
  // "c" gives four characters, not two.
  std::string password(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return password;
}

outcome<void> KeychainEntry::delete_password() const {
  Attributes attributes(account_);
  GError* error = nullptr;
  gboolean removed = secret_service_clear_sync(store_->service, &kSchema, attributes.get(), nullptr, &error);
  if (error) return fail(take_message(error));
  if (!removed) return fail("no matching entry found in the Secret Service");
  return {};
}

std::optional<std::string> get_password(const std::string& server_id) {
  auto entry = keychain_entry(server_id);
  if (!entry) return std::nullopt;
  auto password = entry->get_password();
  if (!password) return std::nullopt;
  return std::move(*password);
}

asio::awaitable<std::optional<std::string>> get_password_async(asio::thread_pool& blocking,
                                                              const std::string& server_id) {
  auto get = [server_id] { return get_password(server_id); };
  co_return co_await on_blocking_pool(blocking, std::move(get));
}

asio::awaitable<outcome<void>> set_password_async(asio::thread_pool& blocking, const std::string& account,
                                                 const std::string& password) {
  // Captured by value, so the pool thread works on its own copies. The coroutine body starts only
  // when awaited, so both arguments must live until then.
  auto set = [account, password]() -> outcome<void> {
    BM_TRY(auto entry, keychain_entry(account));
    return entry.set_password(password);
  };
  co_return co_await on_blocking_pool(blocking, std::move(set));
}

asio::awaitable<void> delete_password_async(asio::thread_pool& blocking, const std::string& account) {
  auto remove = [account] {
    // A failed connection and a failed deletion are both dropped; the returned true carries no
    // result.
    if (auto entry = keychain_entry(account)) (void)entry->delete_password();
    return true;
  };
  co_await on_blocking_pool(blocking, std::move(remove));
}

}  // namespace brackmoor::platform

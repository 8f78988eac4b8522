// Server passwords in the desktop's Secret Service (through libsecret): one item per server, found by
// the service "brackmoor" and the server's id as the account. The connection to the store is made on
// first use, never at start-up. Every call blocks on D-Bus: callers on the async runtime use the
// `_async` forms, which run the call on the blocking pool and resume the caller on its own executor.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/outcome.hpp"

namespace brackmoor::platform {

inline constexpr const char* kKeychainService = "brackmoor";

struct CredentialStore;

// The password item of one account. Errors carry the store's own message.
class KeychainEntry {
 public:
  // Creates the item, or replaces the secret of the one that exists.
  outcome<void> set_password(const std::string& password) const;
  // Fails when there is no item.
  outcome<std::string> get_password() const;
  // Fails when there is no item.
  outcome<void> delete_password() const;

  const std::string& account() const { return account_; }

 private:
  friend outcome<KeychainEntry> keychain_entry(const std::string& account);
  KeychainEntry(CredentialStore* store, std::string account) : store_(store), account_(std::move(account)) {}

  CredentialStore* store_;  // lives as long as the process
  std::string account_;
};

// The item of `account` under the service "brackmoor". The first call connects to the store; calls made
// meanwhile wait for it, and every later call reuses its outcome (a failure included).
outcome<KeychainEntry> keychain_entry(const std::string& account);

// The saved password of a server, for connecting: any failure of the store means that none is saved.
std::optional<std::string> get_password(const std::string& server_id);

// On the blocking pool: get_password; setting the item of `account` (the store's message on failure);
// deleting it (no item is no failure worth telling: the answer is ignored by every caller).
boost::asio::awaitable<std::optional<std::string>> get_password_async(boost::asio::thread_pool& blocking,
                                                                      const std::string& server_id);
boost::asio::awaitable<outcome<void>> set_password_async(boost::asio::thread_pool& blocking,
                                                         const std::string& account, const std::string& password);
boost::asio::awaitable<void> delete_password_async(boost::asio::thread_pool& blocking, const std::string& account);

}  // namespace brackmoor::platform

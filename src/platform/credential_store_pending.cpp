// Stand-in until the credential store lands: reads the one item the store will write.
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace brackmoor::platform {

std::optional<std::string> get_password(const std::string& server_id) {
  // With DONT_MATCH_NAME the schema name takes no part in the search, so an item saved under
  // another schema name is still found by its two attributes.
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  gchar* pw = secret_password_lookup_sync(&schema, nullptr, &error, "service", "brackmoor", "account",
                                          server_id.c_str(), nullptr);
  // The message is dropped: a failed lookup and a missing item both end as nullopt.
  if (error) g_error_free(error);
  if (!pw) return std::nullopt;
  // Copied up to the terminating NUL, before libsecret's buffer is freed.
  std::string out(pw);
  secret_password_free(pw);
  return out;
}

}  // namespace brackmoor::platform

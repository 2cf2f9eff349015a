#include "platform/linux/libsecret_store.h"

#include <algorithm>
#include <string>

#include <libsecret/secret.h>

namespace orevani::platform {

namespace {

// Matching ignores the schema name, so items written by other Secret Service tools with the
// same attributes are found too.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.Orevani.app.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

}  // namespace

TextResult<std::string> LibsecretStore::get_password(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                              nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(take_error(error, "secret service lookup failed"));
  }
  if (!secret) return std::unexpected(std::string("no matching entry found in secure storage"));
  std::string out(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return out;
}

TextResult<void> LibsecretStore::set_password(std::string_view service, std::string_view account,
                                              std::string_view secret) {
  const std::string s(service), a(account);
  std::string value(secret);
  const std::string label = s + ": " + a;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  std::fill(value.begin(), value.end(), '\0');
  if (!ok || error) return std::unexpected(take_error(error, "secret service refused to store the item"));
  return {};
}

TextResult<void> LibsecretStore::delete_password(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error, "secret service delete failed"));
  if (!removed) return std::unexpected(std::string("no matching entry found in secure storage"));
  return {};
}

}  // namespace orevani::platform

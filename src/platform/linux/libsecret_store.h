#pragma once

#include "platform/secret_store.h"

namespace orevani::platform {

// Items of the Secret Service (gnome-keyring, KWallet) in the default collection, found by their
// "service" and "account" attributes.
class LibsecretStore final : public SecretStore {
 public:
  TextResult<std::string> get_password(std::string_view service, std::string_view account) override;
  TextResult<void> set_password(std::string_view service, std::string_view account, std::string_view secret) override;
  TextResult<void> delete_password(std::string_view service, std::string_view account) override;
};

}  // namespace orevani::platform

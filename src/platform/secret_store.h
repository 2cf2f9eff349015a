#pragma once

#include <string>
#include <string_view>

#include "core/app_error.h"

namespace orevani::platform {

// Generic-password items addressed by service and account. Every call goes to the store:
// nothing is cached. Failure texts never carry the secret.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret; an error for a missing item as for any other failure.
  virtual TextResult<std::string> get_password(std::string_view service, std::string_view account) = 0;
  // Stores the secret unchanged, replacing any earlier one.
  virtual TextResult<void> set_password(std::string_view service, std::string_view account,
                                        std::string_view secret) = 0;
  // Removes the item; an error when there was none.
  virtual TextResult<void> delete_password(std::string_view service, std::string_view account) = 0;
};

}  // namespace orevani::platform

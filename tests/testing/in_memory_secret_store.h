#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/secret_store.h"

namespace orevani::platform {

// An in-process store; `fail_with` makes every call fail with that text.
class InMemorySecretStore final : public SecretStore {
 public:
  TextResult<std::string> get_password(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (!fail_with.empty()) return std::unexpected(fail_with);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::unexpected(std::string("no matching entry found in secure storage"));
    return it->second;
  }
  TextResult<void> set_password(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (!fail_with.empty()) return std::unexpected(fail_with);
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  TextResult<void> delete_password(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (!fail_with.empty()) return std::unexpected(fail_with);
    if (items_.erase({std::string(service), std::string(account)}) == 0)
      return std::unexpected(std::string("no matching entry found in secure storage"));
    return {};
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::string fail_with;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace orevani::platform

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "testing/in_memory_secret_store.h"

namespace orevani::test {

// A secret store whose calls wait until the test lets them go, as the system's store does while
// its unlock prompt is open; then they answer from memory. A call never waits longer than a
// minute, so a test that fails before releasing still ends.
class BlockingSecretStore final : public platform::SecretStore {
 public:
  TextResult<std::string> get_password(std::string_view service, std::string_view account) override {
    wait();
    return items.get_password(service, account);
  }
  TextResult<void> set_password(std::string_view service, std::string_view account, std::string_view secret) override {
    wait();
    return items.set_password(service, account, secret);
  }
  TextResult<void> delete_password(std::string_view service, std::string_view account) override {
    wait();
    return items.delete_password(service, account);
  }
  // Lets every waiting and later call through.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // How many calls wait now.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  platform::InMemorySecretStore items;

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    --waiting_;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

}  // namespace orevani::test

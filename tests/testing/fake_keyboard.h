#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace orevani::platform {

// Records every key action; Command+V calls `on_paste` (a fake target reading the clipboard).
class FakeKeyboard final : public Keyboard {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> actions;
    std::vector<std::string> typed;
  };

  TextResult<std::unique_ptr<KeyboardSession>> open() override {
    if (!open_error.empty()) return std::unexpected(open_error);
    return std::unique_ptr<KeyboardSession>(new Session(*this));
  }
  std::vector<std::string> actions() const {
    std::lock_guard lock(log_->mutex);
    return log_->actions;
  }
  std::vector<std::string> typed() const {
    std::lock_guard lock(log_->mutex);
    return log_->typed;
  }

  std::string open_error;
  // Fails the n-th action (1-based, counted over the keyboard's life) with this text; 0 = never.
  int fail_at = 0;
  std::string fail_text = "key refused";
  std::function<void()> on_paste;

 private:
  class Session final : public KeyboardSession {
   public:
    explicit Session(FakeKeyboard& kb) : kb_(kb) {}
    ~Session() override {
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) kb_.record("auto-release " + name(*it));
    }
    TextResult<void> press(Key k) override {
      if (auto r = kb_.record("press " + name(k)); !r) return r;
      held_.push_back(k);
      return {};
    }
    TextResult<void> release(Key k) override {
      if (auto r = kb_.record("release " + name(k)); !r) return r;
      std::erase(held_, k);
      return {};
    }
    TextResult<void> click(Key k) override {
      if (auto r = kb_.record("click " + name(k)); !r) return r;
      if (k == Key::V && std::find(held_.begin(), held_.end(), Key::Command) != held_.end() && kb_.on_paste)
        kb_.on_paste();
      return {};
    }
    TextResult<void> type_text(const std::string& text) override {
      if (auto r = kb_.record("type"); !r) return r;
      std::lock_guard lock(kb_.log_->mutex);
      kb_.log_->typed.push_back(text);
      return {};
    }

   private:
    static std::string name(Key k) {
      switch (k) {
        case Key::Command: return "Command";
        case Key::Shift: return "Shift";
        case Key::Return: return "Return";
        case Key::V: return "V";
      }
      return "?";
    }
    FakeKeyboard& kb_;
    std::vector<Key> held_;
  };

  TextResult<void> record(std::string action) {
    std::lock_guard lock(log_->mutex);
    log_->actions.push_back(action);
    if (fail_at > 0 && static_cast<int>(log_->actions.size()) == fail_at) return std::unexpected(fail_text);
    return {};
  }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace orevani::platform

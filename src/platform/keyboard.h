#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// Keys the output step sends. Command is the platform's shortcut modifier (Control on X11);
// V is sent by its physical position.
enum class Key { Command, Shift, Return, V };

// One use of the keyboard-event simulator; releases every key it still holds when destroyed.
class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;
  // Errors are the simulator's own text.
  virtual TextResult<void> press(Key key) = 0;
  virtual TextResult<void> release(Key key) = 0;
  virtual TextResult<void> click(Key key) = 0;
  virtual TextResult<void> type_text(const std::string& text) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Fails with the simulator's own text when it cannot be used (no display, no XTest).
  virtual TextResult<std::unique_ptr<KeyboardSession>> open() = 0;
};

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

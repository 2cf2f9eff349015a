#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/save_dialog.h"

namespace orevani::platform {

// Answers with a scripted choice and keeps the requests it was shown. With `hold` set, a dialog
// stays open until `close` gives its answer.
class FakeSaveDialog final : public SaveDialog {
 public:
  void close(Answer answer) {
    Done done;
    {
      std::lock_guard lock(mutex_);
      done = std::exchange(held_, nullptr);
    }
    if (done) done(std::move(answer));
  }

  Answer answer = std::optional<std::filesystem::path>();
  bool hold = false;
  std::vector<SaveDialogRequest> requests;

 protected:
  void open(const SaveDialogRequest& request, Done done) override {
    std::unique_lock lock(mutex_);
    requests.push_back(request);
    if (hold) {
      held_ = std::move(done);
      return;
    }
    Answer now = answer;
    lock.unlock();
    done(std::move(now));
  }

 private:
  std::mutex mutex_;
  Done held_;
};

}  // namespace orevani::platform

#pragma once

#include <mutex>
#include <vector>

#include "platform/save_dialog.h"

namespace orevani::platform {

// Answers with a scripted choice and keeps the requests it was shown.
class FakeSaveDialog final : public SaveDialog {
 public:
  TextResult<std::optional<std::filesystem::path>> choose(const SaveDialogRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    return answer;
  }

  TextResult<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>();
  std::vector<SaveDialogRequest> requests;

 private:
  std::mutex mutex_;
};

}  // namespace orevani::platform

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging.h"

namespace orevani::log {

// Collects every formatted line while it lives; for tests that read what was logged.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(std::string_view needle) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orevani::log

#include "testing/log_capture.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace orevani::log {

struct Capture::Impl : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;
  mutable std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard lock(read_mutex);
    lines.push_back(std::move(line));
  }
  void flush_() override {}
};

Capture::Capture() : impl_(std::make_shared<Impl>()) { add_sink(impl_); }
Capture::~Capture() { remove_sink(impl_); }

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(impl_->read_mutex);
  return impl_->lines;
}

bool Capture::contains(std::string_view needle) const {
  std::lock_guard lock(impl_->read_mutex);
  for (const auto& l : impl_->lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace orevani::log

#include "local_llm/local_llm.h"

#include "core/logging.h"

namespace orevani {

LocalLlmWantedState::LocalLlmWantedState(std::shared_ptr<LocalLlmServer> server, db::Database& database,
                                         Spawner spawn)
    : server_(std::move(server)), database_(database), spawn_(std::move(spawn)) {}

void LocalLlmWantedState::settings_changed(StartFailed start_failed, Started started) {
  {
    // At exit the database is not waited for, nor read.
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  bool start_job = false;
  {
    // Recorded under the database lock, so requests are kept in the order of the settings they
    // read: the last one recorded saw the last write.
    auto guard = database_.lock();
    const bool needed = needs_ollama(guard.conn());
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pending_ = Request{needed, std::move(start_failed), std::move(started)};
    start_job = !busy_;
    busy_ = true;
  }
  if (!start_job) return;

  // A job the pool never runs (it is stopping) gives the turn back, so later requests start their own.
  struct Job {
    std::shared_ptr<LocalLlmWantedState> self;
    bool ran = false;
    ~Job() {
      if (ran || !self) return;
      std::lock_guard lock(self->mutex_);
      self->busy_ = false;
    }
  };
  auto job = std::make_shared<Job>();
  job->self = shared_from_this();
  spawn_([job] {
    job->ran = true;
    job->self->run_jobs();
  });
}

void LocalLlmWantedState::run_jobs() {
  while (true) {
    Request r;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || !pending_) {
        busy_ = false;
        return;
      }
      r = std::move(*pending_);
      pending_.reset();
    }
    // A request recorded meanwhile has no job but this one: a failed one does not end the turn.
    try {
      apply(r);
    } catch (const std::exception& e) {
      log::error(kOllamaManagerLog, "Ollamaサーバーの起動・停止処理が異常終了しました: {}", e.what());
    } catch (...) {
      log::error(kOllamaManagerLog, "Ollamaサーバーの起動・停止処理が異常終了しました");
    }
  }
}

void LocalLlmWantedState::apply(const Request& r) {
  if (!r.needed) {
    server_->stop_server();
    return;
  }
  // No download from here: the user starts one from the settings.
  if (!server_->is_binary_installed()) return;
  const auto still_wanted = [this] {
    std::lock_guard lock(mutex_);
    return !closed_ && !(pending_ && !pending_->needed);
  };
  auto started = server_->ensure_running_while(still_wanted);
  if (started) {
    if (r.started) r.started();
    return;
  }
  // One that gave way to a newer request or to the exit did not fail.
  if (r.start_failed && still_wanted()) r.start_failed(started.error());
}

void LocalLlmWantedState::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.reset();
}

}  // namespace orevani

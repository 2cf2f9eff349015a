#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/events.h"
#include "db/database.h"
#include "overlay/widget_window.h"
#include "platform/audio_input.h"
#include "platform/window_host.h"
#include "local_llm/local_llm.h"
#include "tray/menu_model.h"

namespace orevani::tray {

// Runs a task once a delay has passed (the runtime's delayed tasks).
using DelayedSpawner = std::function<void(Clock::Duration, std::function<void()>)>;

struct TrayDeps {
  db::Database* database = nullptr;
  platform::WindowHost* host = nullptr;
  std::shared_ptr<EventSink> events;
  overlay::Spawner spawn;  // the async runtime
  DelayedSpawner spawn_after;  // the async runtime's delayed tasks
  std::shared_ptr<LocalLlmWantedState> local_server;  // the server's starts and stops after a switch
  std::shared_ptr<platform::AudioInput> audio_input;  // none: the microphone submenus stay empty
  std::shared_ptr<Clock> clock;
  overlay::WidgetWindow* widget = nullptr;
};

// The tray menu and the widget's context menu: both are rebuilt whole from the stored settings,
// and their rows write the settings themselves, announcing each written key with
// `settings-changed`. The menu handlers run on the main thread and never take the database lock;
// the rows that write settings run as tasks.
class Tray {
 public:
  explicit Tray(TrayDeps deps);
  // Cancels the rebuilds still waiting and waits for the one running.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // --- tray menu ---
  void set_tray_menu(const Settings& s);
  // Loads the stored settings (the defaults when unreadable) and installs the menu for them.
  // The caller must not hold the database lock.
  void rebuild_tray_menu();
  // rebuild_tray_menu 100 ms later as a delayed task of the runtime; calls are not merged.
  void schedule_tray_rebuild();
  void on_tray_menu_event(const std::string& id);

  // Tray tasks.
  void select_microphone(const std::string& name);
  void toggle_offline_mode();
  // `silence_auto_stop` or `translation_enabled`.
  void toggle_setting(const std::string& key);
  // Between "hidden" and the preset in force when the tray last hid the widget.
  void toggle_widget();

  // --- widget context menu ---
  void show_widget_context_menu();
  void on_widget_menu_event(const std::string& id);

  // Widget menu tasks.
  void widget_toggle_setting(const std::string& key);
  void widget_select_microphone(const std::string& name);
  void widget_toggle_offline_mode();
  void widget_hide_preset();

 private:
  enum class Origin { Tray, Widget };
  Devices devices() const;
  void spawn(void (Tray::*task)());
  void spawn(void (Tray::*task)(const std::string&), std::string arg);
  // After a translation switch: the local server is started when the settings need it and it
  // is installed, stopped when they no longer need it, by the server's own job; nothing waits here.
  void apply_local_server_rule(Origin origin);

  TrayDeps deps_;

  // Shared with the delayed rebuilds, which may come due after the tray has gone.
  struct RebuildGate {
    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
    bool closed = false;
  };
  std::shared_ptr<RebuildGate> rebuilds_ = std::make_shared<RebuildGate>();
};

}  // namespace orevani::tray

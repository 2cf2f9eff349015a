#include "app/setup.h"

#include "audio/capture.h"
#include "coordinator/capture_adapter.h"
#include "coordinator/pipeline_adapter.h"
#include "coordinator/sound_adapter.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "overlay/widget_window.h"
#include "services/api_keys.h"
#include "updates/updates.h"
#include "speech/speech.h"
#include "local_llm/local_llm.h"
#include "dictation/dictation.h"
#include "services/settings_service.h"
#include "services/sound_service.h"
#include "shortcut/shortcuts.h"
#include "tray/tray.h"

namespace orevani {

namespace {
constexpr std::string_view kTarget = log_target::kApp;

Settings settings_or_default(db::Database& database) {
  auto guard = database.lock();
  auto s = settings::load_settings(guard.conn());
  return s ? *s : default_settings();
}

// Shared objects that arrive with their own pieces plug in at these steps.
void create_model_manager(AppContext& ctx) {
  std::filesystem::path data_dir;
  if (auto data = ctx.paths->data_dir()) data_dir = *data;
  ctx.model_manager = std::make_shared<ModelManager>(ctx.events, ctx.clock, ctx.runtime, data_dir, ctx.config.models);
}

// Runs `task` on the pool for tasks that wait as long as someone else takes.
void spawn_waiting(AppContext& ctx, std::function<void()> task) {
  if (ctx.runtime) ctx.runtime->spawn_waiting(std::move(task));
  else task();
}

void create_local_server(AppContext& ctx, const SetupPlatform& platform) {
  if (!ctx.local_server && platform.processes) {
    if (auto data = ctx.paths->data_dir())
      ctx.local_server = std::make_shared<OllamaManager>(local_llm_base_dir(*data), platform.processes(), ctx.clock,
                                                         ctx.config.local_llm.base_url);
  }
  if (!ctx.local_server) return;
  // A start can take seconds: its job waits on a pool where it holds up no quick task.
  ctx.local_server_wanted = std::make_shared<LocalLlmWantedState>(
      ctx.local_server, *ctx.database,
      [runtime = ctx.runtime](std::function<void()> task) {
        if (runtime) runtime->spawn_waiting(std::move(task));
        else task();
      });
}

void start_local_server_task(AppContext& ctx) {
  if (!ctx.local_server || !ctx.local_server_wanted) return;
  bool needed = false, migrate = false, installed = false;
  {
    // Only the decision holds the database; the task runs without it.
    auto guard = ctx.database->lock();
    needed = needs_ollama(guard.conn());
    if (needed) {
      migrate = !ctx.local_server->is_binary_installed() && ctx.local_server->has_old_install();
      installed = ctx.local_server->is_binary_installed();
    }
  }
  if (!needed) return;
  std::function<AppResult<void>()> download;
  if (auto manager = ctx.ollama_manager()) {
    download = [manager, events = ctx.events, runtime = ctx.runtime,
                release = ctx.config.local_llm.release] {
      LocalLlmInstallOptions options;
      options.release = release;
      options.runtime = runtime;
      return download_binary(*manager, options, [events](const OllamaProgress& p) { emit_ollama_progress(events.get(), p); });
    };
  }
  // A download waits on others for minutes at worst; the start then goes to the switches' job.
  spawn_waiting(ctx, [wanted = ctx.local_server_wanted, base_url = ctx.config.local_llm.base_url, migrate, installed,
                      download] { ollama_startup_task(*wanted, base_url, migrate, installed, download); });
}

void create_offline_engine(AppContext& ctx) {
  std::filesystem::path models_dir;
  if (auto data = ctx.paths->data_dir()) models_dir = models_dir_for(*data);
  auto engine = std::make_shared<OfflineTranscriptionEngine>(ctx.events, ctx.clock, std::move(models_dir));
  // Without the watcher the engine still works; the model just stays loaded. It logs the failure.
  engine->start_watcher();
  ctx.offline_engine = std::move(engine);
}

AppResult<audio::AudioCaptureHandle> start_audio_capture(AppContext& ctx, const std::filesystem::path& vad,
                                                         const SetupPlatform& platform) {
  if (!platform.audio_input) return std::unexpected(AppError::microphone_not_found());
  auto input = platform.audio_input();
  if (!input || !*input) {
    if (!input) log::error(kTarget, "オーディオシステムに接続できません: {}", input.error());
    return std::unexpected(AppError::microphone_not_found());
  }
  ctx.audio_input = *input;
  return audio::start_audio_capture({ctx.audio_input, ctx.events, ctx.clock, {}}, vad.string());
}

// The stored key as the coordinator asks for it: none when nothing is stored.
TextResult<std::optional<std::string>> stored_openai_key(platform::SecretStore* store) {
  auto key = read_openai_api_key(store);
  if (key) return std::optional<std::string>(std::move(*key));
  if (key.error().kind() == AppError::Kind::ApiKeyNotSet) return std::optional<std::string>();
  return std::unexpected(key.error().message());
}

// The pipeline's dependencies from the shared objects (models directory: the engine's copy;
// resources through `resolve`, e.g. the window host's resource_path).
PipelineDeps pipeline_deps(AppContext& ctx, ResourceResolver resolve) {
  PipelineDeps deps;
  deps.database = ctx.database.get();
  deps.engine = ctx.offline_engine;
  deps.runtime = ctx.runtime;
  if (ctx.offline_engine) deps.models_dir = ctx.offline_engine->models_dir();
  deps.load_filter = [resolve = std::move(resolve)] { return load_hallucination_filter(resolve); };
  deps.steps = std::make_shared<PipelineSteps>(LanguageDeps{ctx.secrets, ctx.local_server, ctx.database.get(),
                                                            ctx.clock, ctx.config.cloud, ctx.config.local_llm});
  return deps;
}

TextResult<void> start_coordinator(AppContext& ctx, platform::WindowHost& host, const SetupPlatform& platform,
                                   audio::AudioCaptureHandle capture) {
  ResourceResolver resolve = [&host](std::string_view relative) { return host.resource_path(relative); };

  std::shared_ptr<coordinator::SoundCues> sounds;
  if (platform.sound_player)
    sounds = std::make_shared<coordinator::ServiceSoundCues>(
        std::make_shared<SoundService>(ctx.database.get(), resolve, platform.sound_player(ctx.clock), ctx.runtime));

  if (platform.output_services) platform.output_services(ctx);

  std::filesystem::path models_dir;
  if (ctx.offline_engine) models_dir = ctx.offline_engine->models_dir();

  CoordinatorDeps deps;
  deps.clock = ctx.clock;
  deps.events = ctx.events;
  deps.database = ctx.database.get();
  deps.runtime = ctx.runtime;
  ctx.capture = std::make_shared<audio::AudioCaptureHandle>(capture);
  deps.capture = std::make_shared<coordinator::AudioCaptureControl>(std::move(capture));
  deps.pipeline = std::make_shared<Pipeline>(pipeline_deps(ctx, resolve));
  deps.sounds = std::move(sounds);
  deps.read_openai_api_key = [secrets = ctx.secrets] { return stored_openai_key(secrets.get()); };
  deps.is_model_downloaded = [models_dir](const std::string& id) { return is_model_downloaded(models_dir, id); };
  deps.foreground = ctx.foreground;
  deps.notifier = ctx.notifier;
  deps.clipboard = ctx.clipboard;
  deps.keyboard = ctx.keyboard;

  auto handle = orevani::start_coordinator(std::move(deps));
  if (!handle) return std::unexpected(handle.error());
  ctx.coordinator = std::make_shared<CoordinatorHandle>(std::move(*handle));
  return {};
}

void register_pending_update_slot(AppContext& ctx) {
  if (!ctx.pending_update) ctx.pending_update = std::make_shared<update::PendingUpdateSlot>();
}

overlay::Spawner runtime_spawner(std::shared_ptr<Runtime> runtime) {
  return [runtime = std::move(runtime)](std::function<void()> task) {
    if (runtime) runtime->spawn(std::move(task));
    else task();
  };
}

// The widget's placement and the two menus, over the shell and the shared objects.
void create_desktop_objects(AppContext& ctx, platform::WindowHost& host) {
  ctx.widget = std::make_shared<overlay::WidgetWindow>(*ctx.database, host, runtime_spawner(ctx.runtime));
  tray::TrayDeps deps;
  deps.database = ctx.database.get();
  deps.host = &host;
  deps.events = ctx.events;
  deps.spawn = runtime_spawner(ctx.runtime);
  if (auto runtime = ctx.runtime)
    deps.spawn_after = [runtime](Clock::Duration delay, std::function<void()> task) {
      runtime->spawn_after(delay, std::move(task));
    };
  deps.local_server = ctx.local_server_wanted;
  deps.audio_input = ctx.audio_input;
  deps.clock = ctx.clock;
  deps.widget = ctx.widget.get();
  ctx.tray = std::make_shared<tray::Tray>(std::move(deps));
}

void init_shortcuts(AppContext& ctx, const shortcut::StoredHotkeys& stored, const SetupPlatform& platform) {
  if (!ctx.coordinator || !platform.key_tap || !platform.global_shortcut) return;
  const CoordinatorHandle coordinator = *ctx.coordinator;
  auto init = shortcut::init_shortcuts(
      {platform.key_tap(ctx.clock), platform.global_shortcut(), coordinator.poster(),
       [h = coordinator] { return h.read_state() == RecordingState::Idle; }, ctx.clock},
      stored);
  ctx.hotkey_bindings = init.bindings;
  ctx.event_tap_listener = std::move(init.listener);
  ctx.shortcut_status = init.status;
  ctx.global_shortcut = init.fallback;
}

// The check reads the whole file, which can take a while on a large history: it runs beside the
// application after the start is done (on a connection of its own in WAL mode).
void spawn_integrity_check(AppContext& ctx, const SetupPlatform& platform) {
  auto data = ctx.paths->data_dir();
  if (!data) return;
  auto task = [database = ctx.database.get(), dir = *data, notifier = ctx.notifier, dialog = platform.notice_dialog] {
    check_database_integrity(*database, dir, notifier, dialog);
  };
  if (ctx.runtime) ctx.runtime->spawn_blocking(std::move(task));
  else task();
}

void spawn_auto_update_task(AppContext& ctx) {
  if (!ctx.updater_config) {
    log::debug(kTarget, "setup: not a portable install; updates come from the package manager");
    return;
  }
  // Five seconds' pause, then a check and a download.
  spawn_waiting(ctx, [deps = update::AutoUpdateDeps{*ctx.updater_config, ctx.pending_update, ctx.events, ctx.notifier,
                                                    ctx.clock}] { update::auto_update_task(deps); });
}

// The main window shows unless the launch was automatic or start_minimized holds with a key
// stored. Whether a key is stored is asked of the secret store, which can wait on an unlock
// prompt: the question runs on a worker, what does not depend on it happens at once, and the
// rest follows on that worker once the store has answered (the window host hops to the main
// thread itself).
void show_main_window_by_launch_and_key(AppContext& ctx, platform::WindowHost& host, bool autostarted,
                                        bool start_minimized) {
  if (autostarted) {
    log::info(kTarget, "自動起動で起動しました。ウィンドウは非表示です。");
    host.set_activation_policy(platform::ActivationPolicy::Accessory);
  } else if (!start_minimized) {
    host.show_main_window();  // shown with or without a key
  }
  // The answer may come after the start has returned: it holds the host the context shares rather
  // than borrow the caller's reference (a host the context does not hold is only borrowed).
  std::shared_ptr<platform::WindowHost> target = ctx.window_host;
  if (target.get() != &host) target = std::shared_ptr<platform::WindowHost>(std::shared_ptr<void>(), &host);
  auto answered = [target = std::move(target), autostarted, start_minimized](bool key_stored) {
    if (!autostarted && !key_stored) {
      log::info(kTarget, "APIキーが未設定のため、メインウィンドウを表示します。");
      if (start_minimized) target->show_main_window();
    } else if (!autostarted && start_minimized) {
      log::info(kTarget, "start_minimized=true のため、ウィンドウは非表示です。");
      target->set_activation_policy(platform::ActivationPolicy::Accessory);
    }
    if (key_stored) log::info(kTarget, "OpenAI APIキーが設定されています");
    else log::warn(kTarget, "OpenAI APIキーが未設定です。設定画面またはOPENAI_API_KEY環境変数で設定してください");
  };
  spawn_waiting(ctx, [secrets = ctx.secrets, answered = std::move(answered)] {
    answered(has_openai_api_key(secrets.get()));
  });
}
}  // namespace

bool is_autostarted_launch(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == "--autostarted") return true;
  return false;
}

void sync_auto_start(platform::Autostart& autostart, bool enabled) {
  if (enabled) {
    if (auto r = autostart.enable(); !r) log::warn(kTarget, "自動起動の有効化に失敗しました: {}", r.error());
  } else {
    if (auto r = autostart.disable(); !r) log::warn(kTarget, "自動起動の無効化に失敗しました: {}", r.error());
  }
  log::info(kTarget, "自動起動設定を同期しました: enabled={}", enabled);
}

void check_database_integrity(db::Database& database, const std::filesystem::path& data_dir,
                              const std::shared_ptr<platform::Notifier>& notifier,
                              const std::function<void(const std::string&, const std::string&)>& dialog) {
  auto problems = db::quick_check(database, data_dir);
  if (!problems) {
    log::warn(log_target::kDb, "データベースの整合性チェックを実行できません: {}", problems.error());
    return;
  }
  if (problems->empty()) {
    log::info(log_target::kDb, "データベースの整合性チェック: 問題はありません");
    return;
  }
  // The first lines name the damaged pages; the rest add little to a log line.
  constexpr std::size_t kLogged = 5;
  std::string found;
  for (std::size_t i = 0; i < problems->size() && i < kLogged; ++i) found += (i ? "; " : "") + (*problems)[i];
  if (problems->size() > kLogged) found += fmt::format(" (ほか{}件)", problems->size() - kLogged);
  const auto path = data_dir / db::kDatabaseFileName;
  log::error(log_target::kDb, "データベースの破損を検出しました: {}: {}", path.string(), found);
  const std::string title(kDamagedDatabaseTitle);
  const std::string body = std::string(kDamagedDatabaseBody) + "\n" + path.string();
  if (notifier) notifier->show(title, body, "Default");
  if (dialog) dialog(title, body);
}

bool has_openai_api_key(platform::SecretStore* store) { return read_openai_api_key(store).has_value(); }

TextResult<void> run_post_start_init(AppContext& ctx, platform::WindowHost& host, const SetupPlatform& platform) {
  if (auto tray = host.init_tray(); !tray) return std::unexpected(tray.error());

  create_desktop_objects(ctx, host);
  ctx.tray->set_tray_menu(settings_or_default(*ctx.database));

  if (host.create_widget_window()) {
    Choice<WidgetPreset> preset = WidgetPreset::Always;
    {
      auto guard = ctx.database->lock();
      preset = overlay::read_widget_display_preset(guard.conn());
    }
    if (preset == WidgetPreset::Always) ctx.widget->show();
  } else {
    log::error(kTarget, "ウィジェットウィンドウの作成に失敗");
  }

  shortcut::StoredHotkeys hotkeys;
  {
    auto guard = ctx.database->lock();
    hotkeys = shortcut::read_stored_hotkeys(guard.conn());
  }
  init_shortcuts(ctx, hotkeys, platform);
  return {};
}

TextResult<void> run_setup(AppContext& ctx, platform::WindowHost& host, std::span<const std::string> args,
                           const SetupPlatform& platform) {
  log::info(kTarget, "Orevani v{} を起動しています...", ctx.version);

  auto conn = db::open_database(ctx.paths->data_dir());
  if (!conn) return std::unexpected(conn.error());
  if (auto reader = db::open_reader(*ctx.paths->data_dir())) {
    ctx.database = std::make_unique<db::Database>(std::move(*conn), std::move(*reader));
  } else {
    log::warn(kTarget, "読み取り用のデータベース接続を開けません（書き込み用で読みます）: {}", reader.error());
    ctx.database = std::make_unique<db::Database>(std::move(*conn));
  }

  {
    auto guard = ctx.database->lock();
    auto s = settings::load_settings(guard.conn());
    sync_auto_start(*ctx.autostart, s ? s->auto_start : default_settings().auto_start);
  }

  create_model_manager(ctx);
  create_local_server(ctx, platform);
  start_local_server_task(ctx);
  create_offline_engine(ctx);

  if (auto main = host.create_main_window(); !main) return std::unexpected(main.error());

  auto vad = host.resource_path("resources/models/silero_vad_v4.onnx");
  if (!vad) return std::unexpected(fmt::format("VADモデルパスの解決に失敗: {}", vad.error()));
  log::info(kTarget, "VADモデルパス: {}", vad->string());

  auto capture = start_audio_capture(ctx, *vad, platform);
  if (!capture) return std::unexpected(capture.error().message());
  if (auto coordinator = start_coordinator(ctx, host, platform, std::move(*capture)); !coordinator)
    return std::unexpected(coordinator.error());
  register_pending_update_slot(ctx);

  if (auto post = run_post_start_init(ctx, host, platform); !post) return std::unexpected(post.error());

  // Read before the check: where the file keeps the rollback journal it holds the writing
  // connection for its whole run.
  const Settings settings = settings_or_default(*ctx.database);
  show_main_window_by_launch_and_key(ctx, host, is_autostarted_launch(args), settings.start_minimized);

  log::info(kTarget, "Orevani の初期化が完了しました");
  spawn_integrity_check(ctx, platform);

  if (settings.auto_update) spawn_auto_update_task(ctx);
  return {};
}

}  // namespace orevani

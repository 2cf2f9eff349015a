#include "shortcut/shortcuts.h"

#include <system_error>

#include "core/logging.h"
#include "services/settings_service.h"

namespace orevani::shortcut {

namespace {

std::string key_text(HotkeyKey key) {
  const auto name = key_name(key);
  if (key >= HotkeyKey::KeyA && key <= HotkeyKey::KeyZ) return std::string(1, name[3]);
  if (key >= HotkeyKey::Digit0 && key <= HotkeyKey::Digit9) return std::string(1, name[5]);
  if (key >= HotkeyKey::F1 && key <= HotkeyKey::F12) return std::string(name);
  switch (key) {
    case HotkeyKey::Escape: return "Escape";
    case HotkeyKey::Enter: return "Enter";
    case HotkeyKey::Space: return "Space";
    case HotkeyKey::Tab: return "Tab";
    default: return default_toggle_binding().key;
  }
}

std::string modifier_text(HotkeyKey m) {
  switch (m) {
    case HotkeyKey::Alt: return "Alt";
    case HotkeyKey::Control: return "Ctrl";
    case HotkeyKey::Meta: return "Super";
    case HotkeyKey::Shift: return "Shift";
    default: return {};
  }
}

// A listener that reports after the deadline is given this long (real time) to clean up and end.
constexpr Clock::Duration kLateListenerLimit{1000};

// Starts the listener thread and waits for its report; the listener or why it does not run.
std::expected<std::unique_ptr<EventTapListener>, TapStartError> start_listener(
    const ShortcutDeps& deps, const std::shared_ptr<HotkeyBindingState>& bindings) {
  if (!deps.key_tap || !deps.key_tap->is_trusted()) return std::unexpected(TapStartError::permission_denied());

  auto ctx = std::make_shared<TapContext>();
  ctx->post = deps.post;
  ctx->is_idle = deps.is_idle;
  ctx->bindings = bindings;
  ctx->tap = deps.key_tap;
  auto ready = std::make_shared<ReadyChannel>(deps.clock);

  auto thread = ServiceThread::start("cgevent-tap", [ready, ctx](std::stop_token) { run_event_tap_listener(ready, ctx); });
  if (!thread)
    return std::unexpected(TapStartError::api_failure(fmt::format("listener スレッドの起動に失敗: {}", thread.error())));

  const auto report = ready->receive_until(deps.clock->now() + kTapReadyTimeout);
  switch (report.outcome) {
    case ReadyChannel::Outcome::Ready:
      return std::make_unique<EventTapListener>(deps.key_tap, std::move(*thread));
    case ReadyChannel::Outcome::Error:
      thread->stop();
      return std::unexpected(TapStartError::api_failure(report.error));
    case ReadyChannel::Outcome::Closed:
      thread->stop();
      return std::unexpected(TapStartError::api_failure("listener スレッドが初期化結果を送らず終了した"));
    case ReadyChannel::Outcome::Timeout: {
      log::error(kTapTarget, "cgevent-tap listener の初期化タイムアウト（2s）");
      // A late listener finds nobody waiting and cleans up alone; it is joined once it has, and
      // left to end on its own when the tap stays stuck in its start.
      deps.key_tap->stop();
      if (!thread->stop(kLateListenerLimit))
        log::warn(kTapTarget, "cgevent-tap listener スレッドの停止がタイムアウトしました");
      return std::unexpected(TapStartError::init_timeout());
    }
  }
  return std::unexpected(TapStartError::init_timeout());
}

void install_fallback(const ShortcutDeps& deps, const std::shared_ptr<HotkeyBindingState>& bindings) {
  const std::string facility = deps.global_shortcut ? deps.global_shortcut->name() : "GlobalShortcut";
  log::info(kShortcutTarget, "{} (Carbon) にフォールバックします", facility);
  const std::string text = bindings->read([](const Bindings& b) { return fallback_shortcut_text(b.toggle); });

  std::string failure;
  if (!deps.global_shortcut) {
    failure = "ショートカットの登録に失敗: no global shortcut facility";
  } else if (auto desc = deps.global_shortcut->parse(text); !desc) {
    failure = "ショートカットのパースに失敗: " + desc.error();
  } else {
    auto post = deps.post;
    auto is_idle = deps.is_idle;
    auto registered = deps.global_shortcut->register_shortcut(
        *desc, [post, is_idle](platform::ShortcutState s) { on_global_shortcut(post, is_idle, s); });
    if (!registered) failure = "ショートカットの登録に失敗: " + registered.error();
  }
  if (failure.empty()) {
    log::info(kFallbackTarget, "{} でホットキーを登録: {}  (トグルのみ, PTT非対応)", facility, text);
    log::info(kShortcutTarget, "ホットキー実装: {} (macOS フォールバック, トグルのみ)", facility);
  } else {
    log::error(kShortcutTarget, "Carbon フォールバックも失敗: {}", failure);
    log::error(kShortcutTarget, "ホットキーが使用できません");
  }
}

}  // namespace

StoredHotkeys read_stored_hotkeys(db::Connection& conn) {
  // The record's defaults are the default bindings' texts.
  StoredHotkeys out;
  out.toggle_key = settings::read_setting(conn, &Settings::toggle_hotkey_key);
  out.toggle_modifiers = settings::read_setting(conn, &Settings::toggle_hotkey_modifiers);
  out.ptt_key = settings::read_setting(conn, &Settings::ptt_hotkey_key);
  out.ptt_modifiers = settings::read_setting(conn, &Settings::ptt_hotkey_modifiers);
  return out;
}

std::string fallback_shortcut_text(const BindingEntry& toggle) {
  std::string text;
  for (HotkeyKey m : toggle.modifiers) text += modifier_text(m) + "+";
  return text + key_text(toggle.key);
}

void on_global_shortcut(const CoordinatorPoster& post, const std::function<bool()>& is_idle,
                        platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed || !post) return;
  post(is_idle() ? CoordinatorCommand::StartRecording : CoordinatorCommand::StopRecording);
}

ShortcutInit init_shortcuts(const ShortcutDeps& deps, const StoredHotkeys& stored) {
  ShortcutInit result;
  result.bindings = std::make_shared<HotkeyBindingState>(
      Bindings{resolve_binding(stored.toggle_key, stored.toggle_modifiers, default_toggle_binding()),
               resolve_binding(stored.ptt_key, stored.ptt_modifiers, default_ptt_binding())});

  auto listener = start_listener(deps, result.bindings);
  if (listener) {
    log::info(kShortcutTarget, "ホットキー実装: CGEventTap (macOS プライマリ, PTT対応)");
    result.listener = std::move(*listener);
    result.status = std::make_shared<const ShortcutStatus>(ShortcutStatus{kImplementationTap, true, std::nullopt});
    return result;
  }

  log::warn(kShortcutTarget, "CGEventTap の起動に失敗: {}", listener.error().message());
  install_fallback(deps, result.bindings);
  result.fallback = deps.global_shortcut;
  result.status = std::make_shared<const ShortcutStatus>(
      ShortcutStatus{kImplementationFallback, false, fallback_reason_of(listener.error())});
  return result;
}

}  // namespace orevani::shortcut

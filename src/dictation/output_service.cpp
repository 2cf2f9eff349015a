#include "dictation/dictation.h"

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"

namespace orevani {
namespace {

constexpr std::string_view kTarget = log_target::kOutputService;
using platform::Key;
using std::chrono::milliseconds;

std::string init_error(const std::string& detail) { return "キーボードシミュレータの初期化に失敗: " + detail; }

void sleep(const OutputDevices& d, milliseconds ms) { d.clock->sleep_for(ms); }

// Runs the paste keystrokes; the first failing action ends the sequence (the session's end lets
// go of the keys still held).
AppResult<void> send_paste_keys(platform::Keyboard* keyboard, const Choice<PasteMethod>& method) {
  if (!keyboard) return std::unexpected(AppError::keystroke_simulation(init_error("キーボードがありません")));
  auto session = keyboard->open();
  if (!session) return std::unexpected(AppError::keystroke_simulation(init_error(session.error())));
  auto& kb = **session;
  const auto step = [](TextResult<void> r, const char* what) -> AppResult<void> {
    if (!r) return std::unexpected(AppError::keystroke_simulation(std::string(what) + r.error()));
    return {};
  };
  if (auto r = step(kb.press(Key::Command), "修飾キーの押下に失敗: "); !r) return r;
  if (method == PasteMethod::CtrlShiftV) {
    if (auto r = step(kb.press(Key::Shift), "Shiftキーの押下に失敗: "); !r) return r;
    if (auto r = step(kb.click(Key::V), "Vキーの送出に失敗: "); !r) return r;
    if (auto r = step(kb.release(Key::Shift), "Shiftキーの解放に失敗: "); !r) return r;
  } else {
    if (auto r = step(kb.click(Key::V), "Vキーの送出に失敗: "); !r) return r;
  }
  return step(kb.release(Key::Command), "修飾キーの解放に失敗: ");
}

AppResult<void> type_directly(platform::Keyboard* keyboard, const std::string& text) {
  if (!keyboard) return std::unexpected(AppError::keystroke_simulation(init_error("キーボードがありません")));
  auto session = keyboard->open();
  if (!session) return std::unexpected(AppError::keystroke_simulation(init_error(session.error())));
  if (auto r = (*session)->type_text(text); !r)
    return std::unexpected(AppError::keystroke_simulation("テキスト入力に失敗: " + r.error()));
  return {};
}

void send_submit_key(platform::Keyboard* keyboard, const std::string& key) {
  if (key != "enter" && key != "ctrl_enter" && key != "cmd_enter") {
    log::warn(kTarget, "不明な自動送信キー: {}", key);
    return;
  }
  const auto fail = [](const AppError& e) { log::error(kTarget, "自動送信キーの送出に失敗: {}", e.message()); };
  if (!keyboard) return fail(AppError::keystroke_simulation(init_error("キーボードがありません")));
  auto session = keyboard->open();
  if (!session) return fail(AppError::keystroke_simulation(init_error(session.error())));
  auto& kb = **session;
  if (key == "enter") {
    if (auto r = kb.click(Key::Return); !r)
      return fail(AppError::keystroke_simulation("Enterキーの送出に失敗: " + r.error()));
  } else {
    if (auto r = kb.press(Key::Command); !r)
      return fail(AppError::keystroke_simulation("修飾キーの押下に失敗: " + r.error()));
    if (auto r = kb.click(Key::Return); !r)
      return fail(AppError::keystroke_simulation("Enterキーの送出に失敗: " + r.error()));
    if (auto r = kb.release(Key::Command); !r)
      return fail(AppError::keystroke_simulation("修飾キーの解放に失敗: " + r.error()));
  }
  log::info(kTarget, "自動送信キーを送出しました: {}", key);
}

}  // namespace

AppResult<void> write_pasteboard(platform::Clipboard* clipboard, const std::string& text) {
  if (!clipboard) return std::unexpected(AppError::clipboard("クリップボードの初期化に失敗: クリップボードがありません"));
  if (auto r = clipboard->write_text(text); !r)
    return std::unexpected(AppError::clipboard("クリップボードへの書き込みに失敗: " + r.error()));
  return {};
}

bool reactivate_process(const std::string& raw_name, const OutputDevices& d) {
  const std::string name(trim(raw_name));
  if (name.empty() || name == "unknown") return true;
  std::string lower = name;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "orevani") return true;
  if (name.find('"') != std::string::npos || name.find('\\') != std::string::npos) {
    log::warn(kTarget, "アクティブ化対象のプロセス名に特殊文字を含みスキップ: {}", name);
    return false;
  }
  if (!d.foreground) {
    log::warn(kTarget, "プロセス再アクティブ化に失敗（スキップ）: name={}, status=none, stderr={}", name,
              "前面ウィンドウの操作ができません");
    return false;
  }
  if (auto r = d.foreground->activate(name); !r) {
    log::warn(kTarget, "プロセス再アクティブ化に失敗（スキップ）: name={}, status=none, stderr={}", name,
              trim(r.error()));
    return false;
  }
  log::info(kTarget, "ペースト前にプロセスを再アクティブ化: {}", name);
  sleep(d, milliseconds(150));
  return true;
}

AppResult<void> output_text(const OutputRequest& request, const OutputDevices& d) {
  if (request.text.empty()) {
    log::warn(kTarget, "出力するテキストが空です");
    return {};
  }
  std::string text = request.text;
  const std::size_t chars = char_count(text);
  if (chars > kMaxOutputChars) {
    log::warn(kTarget, "出力テキストが上限を超えています ({} 文字 > {})。切り詰めます", chars, kMaxOutputChars);
    text = std::string(take_chars(text, kMaxOutputChars));
  }
  const std::size_t out_chars = char_count(text);

  const bool restore = request.clipboard_handling == ClipboardHandling::DontModify;
  const bool copy = request.clipboard_handling == ClipboardHandling::CopyToClipboard;
  std::optional<std::string> saved;
  if (restore && d.clipboard) {
    if (auto r = d.clipboard->read_text(); r) saved = std::move(*r);
  }

  // After a paste or typing, the submit key goes only where the text went: never after a failed
  // output, nor when the intended application could not be brought back to the front. With
  // "none" nothing is output and the key is the user's own choice for the window in front.
  bool delivered = false;
  const Choice<PasteMethod>& method = request.paste_method;
  if (method == PasteMethod::None) {
    if (copy) {
      if (auto r = write_pasteboard(d.clipboard.get(), text); !r) return r;
      log::info(kTarget, "テキストをクリップボードにコピーしました ({} 文字)", out_chars);
    }
    delivered = true;
  } else if (method == PasteMethod::Direct) {
    if (copy) {
      if (auto r = write_pasteboard(d.clipboard.get(), text); !r) return r;
    }
    const bool in_front = !request.target_process || reactivate_process(*request.target_process, d);
    sleep(d, milliseconds(50));
    if (auto r = type_directly(d.keyboard.get(), text); !r) {
      log::error(kTarget, "直接入力に失敗: {}", r.error().message());
    } else {
      log::info(kTarget, "テキストを直接入力しました ({} 文字)", out_chars);
      delivered = in_front;
    }
  } else {
    if (auto r = write_pasteboard(d.clipboard.get(), text); !r) return r;
    const bool in_front = !request.target_process || reactivate_process(*request.target_process, d);
    sleep(d, milliseconds(50));
    if (method == PasteMethod::ShiftInsert) log::warn(kTarget, "shift_insertはmacOSでは非対応です。Cmd+Vにフォールバックします");
    auto keys = send_paste_keys(d.keyboard.get(), method);
    if (!keys) log::error(kTarget, "ペーストキーストロークの送出に失敗: {}", keys.error().message());
    if (restore && d.clipboard) {
      // Put the old content back only once the target has taken the text (or the wait ran out),
      // so a slow target never pastes the old content.
      d.clipboard->wait_until_read(*d.clock, keys ? kPasteReadLimit : Clock::Duration(100), kPasteReadQuiet);
      if (saved) {
        if (auto r = write_pasteboard(d.clipboard.get(), *saved); !r)
          log::warn(kTarget, "クリップボードの復元に失敗: {}", r.error().message());
      }
    }
    if (keys) {
      log::info(kTarget, "テキストをペーストしました ({} 文字, method={})", out_chars, method);
      delivered = in_front;
    }
  }

  if (request.auto_submit_key && !request.auto_submit_key->empty()) {
    if (!delivered) {
      log::warn(kTarget, "出力が対象アプリに届かなかったため自動送信キーを送出しません: {}", *request.auto_submit_key);
    } else {
      sleep(d, milliseconds(200));
      send_submit_key(d.keyboard.get(), *request.auto_submit_key);
    }
  }
  return {};
}

}  // namespace orevani

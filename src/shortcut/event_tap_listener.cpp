#include "shortcut/event_tap_listener.h"

#include <algorithm>

#include "core/logging.h"
#include "core/runtime.h"
#include "shortcut/tap_decision.h"

namespace orevani::shortcut {

using platform::TapEventType;
using platform::TapVerdict;

platform::TapVerdict event_tap_callback(TapContext& ctx, const platform::TapEvent& event) {
  if (event.type == TapEventType::DisabledByTimeout || event.type == TapEventType::DisabledByUserInput) {
    log::warn(kTapTarget, "CGEventTap disabled (type=0x{:X}). 再有効化します", static_cast<std::uint32_t>(event.type));
    if (ctx.tap) ctx.tap->reenable();
    return TapVerdict::Pass;
  }
  if (event.type != TapEventType::KeyDown && event.type != TapEventType::KeyUp) return TapVerdict::Pass;

  platform::TapEvent masked = event;
  masked.flags &= kModifierFlagsMask;
  return ctx.bindings->read([&](const Bindings& b) {
    const TapAction action = decide_key_event(masked, b, ctx.ptt_active.load(), ctx.is_idle);
    if (action.ptt == TapAction::Ptt::Set) ctx.ptt_active.store(true);
    if (action.ptt == TapAction::Ptt::Clear) ctx.ptt_active.exchange(false);
    if (action.command && ctx.post) ctx.post(*action.command);
    return action.verdict;
  });
}

std::vector<platform::TapGrab> grabs_for(const Bindings& bindings) {
  std::vector<platform::TapGrab> out;
  for (const BindingEntry* e : {&bindings.toggle, &bindings.ptt}) {
    if (e->suspended) continue;
    platform::TapGrab g{e->key, modifier_flags_mask(e->modifiers)};
    if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
  }
  return out;
}

bool ReadyChannel::send(Message message) {
  std::unique_lock lock(mutex_);
  if (receiver_gone_) return false;
  offered_ = std::move(message);
  offered_at_ = clock_->now();
  cv_.notify_all();
  cv_.wait(lock, [this] { return taken_ || receiver_gone_; });
  return taken_;
}

void ReadyChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_gone_ = true;
  cv_.notify_all();
}

ReadyChannel::Received ReadyChannel::receive_until(Clock::TimePoint deadline) {
  std::unique_lock lock(mutex_);
  clock_->wait_until(lock, cv_, deadline, [this] { return offered_.has_value() || sender_gone_; });
  if (offered_ && offered_at_ < deadline) {
    taken_ = true;
    cv_.notify_all();
    if (*offered_) return {Outcome::Error, **offered_};
    return {Outcome::Ready, {}};
  }
  if (!offered_ && sender_gone_) return {Outcome::Closed, {}};
  receiver_gone_ = true;
  cv_.notify_all();
  return {Outcome::Timeout, {}};
}

void run_event_tap_listener(std::shared_ptr<ReadyChannel> ready, std::shared_ptr<TapContext> ctx) {
  struct SenderClose {
    ReadyChannel& ch;
    ~SenderClose() { ch.close_sender(); }
  } closer{*ready};
  // The tap keeps the callbacks, which hold this context: letting go of the tap here, once it is
  // no longer used, breaks that cycle so both are freed with their last owner.
  struct DropTap {
    TapContext& c;
    ~DropTap() { c.tap.reset(); }
  } drop_tap{*ctx};
  try {
    auto& tap = *ctx->tap;
    auto opened = tap.open([ctx](const platform::TapEvent& e) { return event_tap_callback(*ctx, e); },
                           [ctx] { return ctx->bindings->read([](const Bindings& b) { return grabs_for(b); }); });
    if (!opened) {
      (void)ready->send(opened.error());
      return;
    }
    std::weak_ptr<platform::KeyTap> weak_tap = ctx->tap;
    ctx->bindings->set_change_listener([weak_tap] {
      if (auto t = weak_tap.lock()) t->refresh_grabs();
    });
    if (!ready->send(std::nullopt)) {
      log::warn(kTapTarget, "cgevent-tap: Ready 送信に失敗（main 側が既に離脱）。単独 cleanup を実行");
      ctx->bindings->set_change_listener(nullptr);
      tap.close();
      return;
    }
    log::info(kTapTarget, "CGEventTap listener: runloop 実行開始");
    tap.run();
    log::info(kTapTarget, "CGEventTap listener: runloop 復帰（停止要求を受領）");
    ctx->bindings->set_change_listener(nullptr);
    tap.close();
  } catch (const std::exception& e) {
    // Ends without a report; the starting thread sees the closed channel.
    log::error(kTapTarget, "cgevent-tap: {}", e.what());
  }
}

bool EventTapListener::stop(Clock::Duration limit) {
  if (tap_) tap_->stop();
  if (thread_.stop(limit)) return true;
  log::warn(kTapTarget, "cgevent-tap listener スレッドの停止がタイムアウトしました");
  return false;
}

}  // namespace orevani::shortcut

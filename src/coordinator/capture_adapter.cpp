#include "coordinator/capture_adapter.h"

namespace orevani::coordinator {
namespace {

class QueueSilence final : public SilenceSource {
 public:
  explicit QueueSilence(audio::SilenceReceiver rx) : rx_(std::move(rx)) {}
  bool take() override { return rx_.try_recv().has_value(); }

 private:
  audio::SilenceReceiver rx_;
};

}  // namespace

std::unique_ptr<SilenceSource> AudioCaptureControl::start(std::uint32_t silence_threshold_sec, bool silence_auto_stop) {
  auto [tx, rx] = audio::silence_channel();
  if (!handle_.send(audio::CaptureCommand::Start{std::move(tx), silence_threshold_sec, silence_auto_stop}))
    return nullptr;
  return std::make_unique<QueueSilence>(std::move(rx));
}

std::expected<std::vector<float>, CaptureStopFailure> AudioCaptureControl::stop(Clock& clock,
                                                                               Clock::TimePoint deadline) {
  using K = CaptureStopFailure::Kind;
  auto [tx, rx] = audio::reply_channel();
  if (!handle_.send(audio::CaptureCommand::Stop{std::move(tx)})) return std::unexpected(CaptureStopFailure{K::QueueClosed, {}});
  const auto now = clock.now();
  auto reply = rx.recv_for(clock, deadline > now ? deadline - now : Clock::Duration(0));
  if (!reply) {
    return std::unexpected(
        CaptureStopFailure{reply.error() == RecvError::Closed ? K::ReplyDropped : K::TimedOut, {}});
  }
  if (!*reply) {
    const auto& err = reply->error();
    return std::unexpected(CaptureStopFailure{
        K::Refused, err.kind == audio::CaptureError::Kind::NotRecording ? std::string(audio::kNotRecordingText) : err.text});
  }
  return std::move(**reply);
}

}  // namespace orevani::coordinator

#include <gtest/gtest.h>

#include "audio/devices.h"
#include "testing/test_app.h"
#include "testing/fake_audio_input.h"

namespace orevani::audio {
namespace {

using platform::FakeAudioInput;

TEST(ListInputDevices, MarksEveryDeviceNamedLikeTheDefault) {
  FakeAudioInput input;
  input.add_device({"1", "Speakers", std::unexpected(std::string("output only"))});
  input.add_device({"2", "USB Mic"});
  input.add_device({"3", "Webcam"});
  input.add_device({"4", std::nullopt});  // name unreadable: left out
  input.add_device({"5", "USB Mic"});
  input.set_default("5");
  auto list = list_input_devices(input);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<AudioDevice>{{"USB Mic", true}, {"Webcam", false}, {"USB Mic", true}}));
}

TEST(ListInputDevices, NoDefaultMarksNothingAndNoDeviceIsAnEmptyList) {
  FakeAudioInput input;
  EXPECT_TRUE(list_input_devices(input)->empty());
  input.add_device({"2", "USB Mic"});
  EXPECT_EQ(*list_input_devices(input), (std::vector<AudioDevice>{{"USB Mic", false}}));
  input.set_default("2");
  EXPECT_EQ(*list_input_devices(input), (std::vector<AudioDevice>{{"USB Mic", true}}));
}

TEST(ListInputDevices, UnreadableListIsAnAudioStreamError) {
  FakeAudioInput input;
  input.fail_listing("A backend-specific error has occurred: Connection refused");
  auto list = list_input_devices(input);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(),
            "音声ストリームの開始に失敗しました: A backend-specific error has occurred: Connection refused");
}

TEST(ListAudioDevicesCommand, AnswersTheListWithTheDefaultMarked) {
  test::TestApp app;
  auto input = std::make_shared<FakeAudioInput>();
  input->add_device({"a", "Built-in Mic"});
  input->add_device({"b", "Headset"});
  input->set_default("b");
  app.ctx.audio_input = input;
  auto out = app.call("list_audio_devices");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->dump(), R"([{"name":"Built-in Mic","is_default":false},{"name":"Headset","is_default":true}])");
  input->fail_listing("A backend-specific error has occurred: gone");
  auto err = app.call("list_audio_devices");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), "音声ストリームの開始に失敗しました: A backend-specific error has occurred: gone");
}

}  // namespace
}  // namespace orevani::audio

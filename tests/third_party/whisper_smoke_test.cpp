#include <gtest/gtest.h>

#include "whisper.h"

namespace {

TEST(WhisperBuild, MissingModelFileFailsCleanly) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params("/nonexistent/ggml-model.bin", params);
  EXPECT_EQ(ctx, nullptr);
  if (ctx) whisper_free(ctx);
}

}  // namespace

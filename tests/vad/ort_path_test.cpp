#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "vad/ort_path.h"
#include "testing/temp_dir.h"

namespace orevani {
namespace {

TEST(OrtPath, CandidateIsBesideTheExecutablesDirectory) {
  EXPECT_EQ(bundled_ort_candidate("/opt/orevani/bin/orevani"), "/opt/orevani/lib/orevani/libonnxruntime.so");
  EXPECT_EQ(bundled_ort_candidate("/usr/local/bin/orevani"), "/usr/local/lib/orevani/libonnxruntime.so");
  EXPECT_EQ(bundled_ort_candidate("/orevani"), std::nullopt);
  EXPECT_EQ(bundled_ort_candidate("orevani"), std::nullopt);
}

TEST(OrtPath, PresentVariableIsLeftAloneEvenWhenEmpty) {
  setenv("ORT_DYLIB_PATH", "", 1);
  prepare_ort_dylib_path();
  ASSERT_NE(std::getenv("ORT_DYLIB_PATH"), nullptr);
  EXPECT_STREQ(std::getenv("ORT_DYLIB_PATH"), "");
  unsetenv("ORT_DYLIB_PATH");
}

}  // namespace
}  // namespace orevani

// What the application's start does before anything else, for the test programs (whose main is
// the test framework's): the one environment reading hands the clients their addresses, so the
// address the test runner sets for the local server holds for every test.
#include <gtest/gtest.h>

#include "app/environment.h"

namespace {

class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { orevani::use_service_addresses(orevani::read_environment()); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace

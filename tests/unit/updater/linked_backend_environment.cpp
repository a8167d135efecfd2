// The updater's tests use the implementation linked into them, not the module.
#include <gtest/gtest.h>

#include "framework/core/updater/linked_backend.hpp"

namespace {

class LinkedBackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qor::fw::updater::set_updater_backend(&qor::fw::updater::linked_updater_backend());
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LinkedBackendEnvironment);

}  // namespace

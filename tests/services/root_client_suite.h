#pragma once
// A test suite whose client is this (root) process, with the application's helper mode
// (HL_HELPER_APP) as its helper: one working folder for the whole run, since the helper takes it at
// its launch, and the helper stopped at the end.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "privileged/engine_checks.h"
#include "privileged/privileged_requests.h"
#include "support/temp_dir.h"

namespace hl::test {

class RootClientSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<TempDir>();
    set_config_directory(working());
    ::setenv("HARROWLYNE_HELPER_EXE", HL_HELPER_APP, 1);
  }
  static void TearDownTestSuite() {
    stop_helper();
    data_.reset();
  }
  static std::filesystem::path working() { return data_->path() / "vpn"; }

  static inline std::unique_ptr<TempDir> data_;
};

}  // namespace hl::test

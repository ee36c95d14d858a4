#pragma once
// Every menu test starts in English without colour, with its own settings
// folder, and puts the process-wide language and colour back afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/paint.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "ui/catalog.h"

namespace tovarix {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::tempDir();
    ASSERT_FALSE(dir_.empty());
    env_.set(testing::configHomeVar(), dir_);
    curLang = "en";
    useColor = false;
  }
  void TearDown() override {
    curLang = oldLang_;
    useColor = oldColor_;
  }

  /// The settings file as written, or empty.
  std::string settings() const {
    std::ifstream in(dir_ + "/tovarix/config.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  testing::ScopedEnv env_;
  std::string oldLang_ = curLang;
  bool oldColor_ = useColor;
};

}  // namespace tovarix

// The log folder is measured when the file is made, never per line: a line
// lists no folder and looks up no path, when the folder holds only this
// process's file and when that file alone is over the folder's limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/LWLog.h"
#include "base/LWLogHelper.h"
#include "engine/logging/LWLogFile.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;

// Three lines, each one write on the open descriptor beside one look at it.
void expectLinesTouchOnlyTheOpenFile() {
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    for (int i = 0; i < 3; ++i) LWLog::lwLogAtLevel(LWLogLevelStatus, "line %@", std::to_string(i));
  }
  int writes = 0;
  for (const std::string& call : env.journal()) {
    EXPECT_EQ(std::string::npos, call.find(" list ")) << call;
    EXPECT_TRUE(call.find(" write fd ") != std::string::npos || call.find(" stat fd ") != std::string::npos) << call;
    writes += call.find(" write ") != std::string::npos;
  }
  EXPECT_EQ(3, writes);
}

TEST(LogFileFolderSize, ALineListsNoFolder) {
  const struct {
    const char* name;
    std::uint64_t existingSize;  // of this process's file before the first line
  } cases[] = {{"only this file", 0}, {"this file alone over the limit", LWLogFolderMaxSize + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lwtest::InProcessApp app;
    LWLog::setLogLevel(LWLogLevelDebug);
    auto log = LWLogFile::sharedInstance();
    if (c.existingSize) {
      const fs::path folder = *LWLogHelper::lanternwayLogsFolderPath();
      fs::create_directories(folder);
      std::ofstream(folder / log->currentLogFileName()).put('\n');
      fs::resize_file(folder / log->currentLogFileName(), c.existingSize);
    }
    LWLogFile::enableLoggingToFile();
    LWLog::lwLogAtLevel(LWLogLevelStatus, "first");   // makes the file and measures the folder
    LWLog::lwLogAtLevel(LWLogLevelStatus, "second");  // rotates a full folder, which stays full
    expectLinesTouchOnlyTheOpenFile();
    EXPECT_EQ(0, log->currentLogsFolderSize());
    log->deleteLogFiles();
    LWLogFile::disableLoggingToFile();
  }
}

}  // namespace

// The log folder is measured when the file is made, never per line: a line
// written while the folder holds only this process's file lists no folder
// and looks up no path.

#include <gtest/gtest.h>

#include <string>

#include "base/LWLog.h"
#include "engine/logging/LWLogFile.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/InProcessApp.h"

namespace {

TEST(LogFileFolderSize, ALineListsNoFolder) {
  lwtest::InProcessApp app;
  LWLog::setLogLevel(LWLogLevelDebug);
  LWLogFile::enableLoggingToFile();
  LWLog::lwLogAtLevel(LWLogLevelStatus, "first");  // makes the file and measures the folder
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    for (int i = 0; i < 3; ++i) LWLog::lwLogAtLevel(LWLogLevelStatus, "line %@", std::to_string(i));
  }
  // Nor is the file looked up by its path: each line is one write on the
  // open descriptor, beside one look at that descriptor.
  int writes = 0;
  for (const std::string& call : env.journal()) {
    EXPECT_EQ(std::string::npos, call.find(" list ")) << call;
    EXPECT_TRUE(call.find(" write fd ") != std::string::npos || call.find(" stat fd ") != std::string::npos) << call;
    writes += call.find(" write ") != std::string::npos;
  }
  EXPECT_EQ(3, writes);
  EXPECT_EQ(0, LWLogFile::sharedInstance()->currentLogsFolderSize());
  LWLogFile::sharedInstance()->deleteLogFiles();
  LWLogFile::disableLoggingToFile();
}

}  // namespace

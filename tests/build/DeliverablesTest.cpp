#include <gtest/gtest.h>

#include <string>

#include "engine/LWLibraryVersion.h"
#include "wrapper/QVSBWrapperVersion.h"

// Both shared libraries load into one process and expose their C entry points.
TEST(Deliverables, LibrariesLoadTogether) {
  EXPECT_FALSE(std::string(LWLibraryVersion()).empty());
  EXPECT_EQ(std::string(QVSBWrapperVersion()), "4.2.0.18");
}

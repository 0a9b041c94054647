#include <gtest/gtest.h>

#include <string>

#include "engine/core/LWLibraryVersion.h"
#include "engine/bus/LWSDKCapabilities.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Method.h"
#include "wrapper/QVSBWrapperVersion.h"

// Both shared libraries load into one process and expose their C entry points.
TEST(Deliverables, LibrariesLoadTogether) {
  EXPECT_FALSE(std::string(LWLibraryVersion()).empty());
  EXPECT_EQ(std::string(QVSBWrapperVersion()), "4.2.0.18");
}

// lanternway registers LWSDKCapabilities' class methods; a send from this
// program takes the fast path only when it has the library's kSignature
// object (lwplatform, which has that signature too, shares it).
TEST(Deliverables, SdkMethodsShareTheProgramsSignatureObjects) {
  pf::Class* capabilities = LWSDKCapabilities::runtimeClass();
  pf::Method* method = pf::classGetClassMethod(capabilities, lw::msg::LWSDKCapabilities::sdkCapabilities.sel());
  ASSERT_NE(method, nullptr);
  EXPECT_TRUE(method->implementation()->hasSignature(pf::kSignature<std::string>));
  EXPECT_EQ(lw::msg::LWSDKCapabilities::sdkCapabilities(capabilities), "YY");
}

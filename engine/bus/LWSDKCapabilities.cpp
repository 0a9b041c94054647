/*
 * Builds the two-character capability string from the status functions and publishes the string
 * and both statuses as class methods of a runtime class. The handlers call the C++ functions, so
 * both routes give the same answers.
 */
#include "engine/bus/LWSDKCapabilities.h"

#include "platform/runtime/ClassBuilder.h"

extern "C" const char kLWSDKCapabilitySupported = 'Y';
extern "C" const char kLWSDKCapabilityNotSupported = 'N';

const std::string& LWSDKCapabilities::sdkCapabilities() {
  // The braces choose the initializer-list constructor, which keeps the two characters in order.
  // Parentheses would mean a count and a character: 'Y' is 89, giving 89 copies of 'Y'.
  static const std::string capabilities{loggingCapabilityStatus(), secureContainerStatus()};
  return capabilities;
}

pf::Class* LWSDKCapabilities::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWSDKCapabilities")
                              .method(lw::msg::LWSDKCapabilities::sdkCapabilities,
                                      [](pf::Class*, pf::Sel) -> std::string { return sdkCapabilities(); })
                              .method(lw::msg::LWSDKCapabilities::loggingCapabilityStatus,
                                      [](pf::Class*, pf::Sel) { return loggingCapabilityStatus(); })
                              .method(lw::msg::LWSDKCapabilities::secureContainerStatus,
                                      [](pf::Class*, pf::Sel) { return secureContainerStatus(); })
                              .build();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSDKCapabilities", &LWSDKCapabilities::runtimeClass);

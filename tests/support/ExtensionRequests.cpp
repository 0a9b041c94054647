/*
 * Polls for the host's request; the assignment inside the condition keeps the latest result, so a
 * timeout returns null.
 */
#include "tests/support/ExtensionRequests.h"

#include "platform/extensions/Extension.h"
#include "tests/support/AppProcessRunner.h"

namespace lwtest {

pf::Id serveExtensionRequestOnceItWaits(const std::string& principalClassName) {
  pf::Id controller;
  waitUntil([&] { return (controller = pf::serveExtensionRequest(principalClassName)) != nullptr; });
  return controller;
}

}  // namespace lwtest

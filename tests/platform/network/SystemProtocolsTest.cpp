// Telling the OS's own protocol classes from the app's: the search paths of
// the local and system domains and the bundles of the protocol classes.

#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/SearchPaths.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/RelayURLProtocol.h"

namespace {

using pf::SearchPathDirectory;

// What a protocol library does to find the system's classes: those of a
// default configuration whose bundle lies in the local or system Library.
std::vector<pf::Class*> systemProtocolClasses() {
  auto folders = pf::NSSearchPathForDirectoriesInDomains(SearchPathDirectory::Library,
                                                         pf::NSLocalDomainMask | pf::NSSystemDomainMask, true);
  std::vector<pf::Class*> found;
  auto config = pf::URLSessionConfiguration::makeDefault();
  for (pf::Class* cls : config->protocolClasses) {
    pf::Id bundle = pf::msg::NSBundle::bundleForClass(pf::Bundle::runtimeClass(), cls);
    // A class without a bundle gets an empty path, which does not begin with a folder's path and
    // so is left out.
    std::string path = bundle ? pf::msg::NSBundle::bundlePath(bundle) : "";
    for (const auto& folder : folders) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix without scanning the rest of the path.
      if (path.rfind(folder, 0) == 0) {
        found.push_back(cls);
        // One matching folder is enough; going on could list the same class twice.
        break;
      }
    }
  }
  return found;
}

TEST(SearchPaths, DomainsInTheirOrderWithTildeExpandedOrNot) {
  lwtest::InProcessApp app;
  auto root = app.deviceRoot();
  const auto& home = app.process().container().home;
  struct Case {
    SearchPathDirectory directory;
    std::uint64_t domains;
    bool expand;
    std::vector<std::string> expected;
  };
  // Whole vectors are compared, so a row fixes the order as well as the content: user, then local,
  // then system. Domains or folders that have no path in a row give an empty list, not an error.
  const Case cases[] = {
      {SearchPathDirectory::Library,
       pf::NSAllDomainsMask,
       true,
       {(home / "Library").string(), (root / "Library").string(), (root / "System/Library").string()}},
      {SearchPathDirectory::Library, pf::NSUserDomainMask, false, {"~/Library"}},
      {SearchPathDirectory::Caches, pf::NSSystemDomainMask, true, {(root / "System/Library/Caches").string()}},
      {SearchPathDirectory::Documents, pf::NSLocalDomainMask | pf::NSSystemDomainMask, true, {}},
      {SearchPathDirectory::Library, pf::NSNetworkDomainMask, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pf::NSSearchPathForDirectoriesInDomains(c.directory, c.domains, c.expand), c.expected);
  }
}

// No app is set up here, and the mask includes the user domain as well; even so the list must be
// empty.
TEST(SearchPaths, NothingOutsideTheUserDomainWithoutAnApp) {
  EXPECT_TRUE(
      pf::NSSearchPathForDirectoriesInDomains(SearchPathDirectory::Library, pf::NSAllDomainsMask, true).empty());
}

TEST(SystemProtocols, OnlyTheBuiltInHTTPClassLiesInTheSystemDomainAndItTakesPlainHTTP) {
  lwtest::InProcessApp app;
  pf::Class* appClass = lwtest::relayProtocolClass("LWTestAppProtocol");
  auto config = pf::URLSessionConfiguration::makeDefault();
  ASSERT_FALSE(config->protocolClasses.empty());

  auto found = systemProtocolClasses();
  // Comparing the whole list proves that there is exactly one such class, and the assertion keeps
  // front() below from running on an empty list.
  ASSERT_EQ(found, std::vector<pf::Class*>{pf::builtInHTTPProtocolClass()});
  auto probe = pf::URLRequest::with(*pf::URL::parse("http://localhost/"));
  EXPECT_TRUE(pf::msg::NSURLProtocol::canInitWithRequest(found.front(), probe));

  // An app's class, also one derived from the built-in class, has the main bundle.
  static pf::Class* appSubclass = pf::ClassBuilder("LWTestAppHTTPProtocol", pf::builtInHTTPProtocolClass()).build();
  // Bundle lookup must go by the class itself and not by its parent: the subclass inherits from a
  // system class but still belongs to the app.
  for (pf::Class* cls : {appClass, appSubclass}) {
    pf::Id bundle = pf::msg::NSBundle::bundleForClass(pf::Bundle::runtimeClass(), cls);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(pf::msg::NSBundle::bundlePath(bundle),
              app.device().appBundlePath(app.process().bundleIdentifier()).string());
  }
}

// Reading is tried in the system Library and writing in both domains: a file in the system one, a
// folder in the local one. Both writes must fail.
TEST(SystemProtocols, AppsReadTheSystemDomainButNeverWriteThere) {
  lwtest::InProcessApp app;
  ASSERT_FALSE(systemProtocolClasses().empty());  // makes the system bundle's folder
  auto system = pf::systemLibraryFolder(app.device());
  auto manager = pf::FileManager::defaultManager();
  bool isDirectory = false;
  // The flag starts as false, so finding it true shows that the call filled it in and that the
  // bundle is a folder.
  EXPECT_TRUE(manager->fileExists((system / "Frameworks/CFNetwork.framework").string(), &isDirectory));
  EXPECT_TRUE(isDirectory);
  auto data = pf::make<pf::Data>(pf::Bytes(std::vector<unsigned char>{1}));
  EXPECT_FALSE(manager->createFile((system / "planted").string(), data));
  // Starts empty, so a value after the call can only come from the refused createDirectory.
  std::optional<pf::Error> error;
  EXPECT_FALSE(manager->createDirectory((pf::localLibraryFolder(app.device()) / "Planted").string(), true, {}, &error));
  EXPECT_TRUE(error);
}

}  // namespace

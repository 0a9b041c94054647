/*
 * Lays out an app's container folders below its home directory, creates them, and tells whether a
 * path falls inside that home.
 */
#include "platform/app/AppContainer.h"

#include "platform/host/Env.h"

namespace pf {

namespace fs = std::filesystem;

AppContainer AppContainer::at(const fs::path& home) {
  AppContainer c;
  c.home = home;
  c.documents = home / "Documents";
  c.library = home / "Library";
  c.applicationSupport = c.library / "Application Support";
  c.caches = c.library / "Caches";
  c.preferences = c.library / "Preferences";
  c.tmp = home / "tmp";
  return c;
}

Status AppContainer::create() const {
  for (const auto* dir : {&documents, &applicationSupport, &caches, &preferences, &tmp})
    if (Status s = Env::current().makeDirectories(*dir); !s) return s;
  return Status();
}

bool AppContainer::contains(const fs::path& path) const {
  std::error_code ec;
  auto full = Env::current().resolveExisting(fs::absolute(path, ec).lexically_normal());
  auto base = Env::current().resolveExisting(home);
  if (ec || !full || !base) return false;
  auto rel = full->lexically_relative(*base);
  // With home /c/A, the path /c/A/tmp/x gives tmp/x and passes, and home itself gives "." and
  // passes; /c/B gives ../B and fails.
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace pf

#include "platform/app/AppContainer.h"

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

void AppContainer::create() const {
  for (const auto* dir : {&documents, &applicationSupport, &caches, &preferences, &tmp}) fs::create_directories(*dir);
}

bool AppContainer::contains(const fs::path& path) const {
  fs::path full = fs::weakly_canonical(fs::absolute(path));
  fs::path base = fs::weakly_canonical(home);
  auto rel = full.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace pf

/*
 * Saves object graphs as XML property lists and loads them back by chaining the object converter,
 * the Plist writer or reader and the file calls. A step that fails ends the chain with false or
 * nil. The URL forms only check for a file URL and hand its path to the path forms.
 */
#include "platform/objects/detail/PropertyListFiles.h"

#include "platform/files/FileOps.h"
#include "platform/objects/Data.h"
#include "platform/objects/PlistConversion.h"

namespace pf::detail {

bool writePropertyList(const Object* object, const std::string& path, bool atomically) {
  auto value = plistFromObject(object);
  if (!value) return false;
  auto bytes = value->write(PlistFormat::XML);
  return bytes && Data::writeBytesToFile(*bytes, path,
                                         atomically ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0}, nullptr);
}

bool writePropertyList(const Object* object, const URL& url, bool atomically) {
  return url.isFileURL() && writePropertyList(object, url.path(), atomically);
}

Id readPropertyList(const std::string& path, Plist::Type wanted, bool mutableContainers) {
  auto content = files::readFile(path);
  if (!content) return nullptr;
  auto value = Plist::read(*content);
  // The root is checked before conversion, so a file holding an array gives nil where a dictionary
  // is wanted.
  if (!value || value->type() != wanted) return nullptr;
  return objectFromPlist(*value, mutableContainers ? Mutability::MutableContainers : Mutability::Immutable);
}

Id readPropertyList(const URL& url, Plist::Type wanted, bool mutableContainers) {
  return url.isFileURL() ? readPropertyList(url.path(), wanted, mutableContainers) : nullptr;
}

}  // namespace pf::detail

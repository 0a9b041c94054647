// Keyed archives from another app: a refusal carries NSCoderReadCorruptError;
// whatever is accepted archives again, and that archive reads back to an
// object that archives to the same bytes.

#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/runtime/Class.h"

namespace {

// The classes an archive may hold, looked up by name on the first call and kept in a static for
// later inputs. Both the fuzzed bytes and the archives made here are read against this same list.
const std::vector<pf::Class*>& allowedClasses() {
  static const std::vector<pf::Class*> classes = [] {
    std::vector<pf::Class*> found;
    for (const char* name :
         {"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData", "NSDate", "NSURL", "UIColor", "NSNull"})
      found.push_back(pf::lookUpClass(name));
    return found;
  }();
  return classes;
}

pf::Id unarchive(const pf::Id& data, pf::ErrorOut error) {
  return pf::msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(pf::KeyedUnarchiver::runtimeClass(), allowedClasses(),
                                                               data, error);
}

// Secure coding is required, and the error is dropped, so a failure shows only as a null result,
// which the caller has to check.
pf::Id archive(const pf::Id& root) {
  return pf::msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(pf::KeyedArchiver::runtimeClass(),
                                                                                   root, true, nullptr);
}

}  // namespace

int lwFuzzKeyedArchive(const std::uint8_t* data, std::size_t size) {
  std::optional<pf::Error> error;
  pf::Id object = unarchive(pf::make<pf::Data>(pf::Bytes(pf::ByteView(data, size))), &error);
  if (!object) {
    LW_FUZZ_CHECK(error.has_value());
    // Either code counts as a proper refusal: corrupt data, or a value that was not found.
    LW_FUZZ_CHECK(error->code() == pf::NSCoderReadCorruptError || error->code() == pf::NSCoderValueNotFoundError);
    return 0;
  }
  pf::Id first = archive(object);
  LW_FUZZ_CHECK(first != nullptr);
  pf::Id again = unarchive(first, nullptr);
  LW_FUZZ_CHECK(again != nullptr);
  pf::Id second = archive(again);
  LW_FUZZ_CHECK(second != nullptr);
  // The two archives written here are compared, never the input: accepted bytes may be laid out
  // differently from what the archiver writes, but one write and read must settle the form.
  LW_FUZZ_CHECK(pf::objectAs<pf::Data>(first.get())->bytes() == pf::objectAs<pf::Data>(second.get())->bytes());
  return 0;
}

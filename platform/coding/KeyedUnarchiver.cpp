/*
 * Checks a keyed archive's outline, then builds its objects on demand as decode messages ask for
 * them. load() must succeed first: it sets up the entry table, a state and a result slot per
 * entry, and the top dictionary as the first container. Decoding an object pushes its dictionary
 * and runs initWithCoder:, whose own decode messages read from that dictionary and may recurse.
 * Under secure coding, the class list given to a decode call governs everything beneath it unless
 * a nested call names its own. The first failure is kept and makes later object decodes answer
 * nil.
 */
#include "platform/coding/KeyedUnarchiver.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/coding/detail/ArchiveFormat.h"
#include "platform/objects/Number.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// Runs AT_EXIT when the scope ends, however it ends.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F atExit) : atExit_(std::move(atExit)) {}
  // A copy would run the action a second time.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { atExit_(); }

 private:
  F atExit_;
};

// Objects nested deeper than this are refused rather than overflowing the stack.
constexpr std::size_t kMaxDecodingDepth = 128;

// Converts without the undefined behaviour of casting a double that does not fit. NaN gives 0,
// fractions are cut toward zero (2.9 gives 2), and out-of-range values stick to the nearest limit,
// so 3e9 as a 32-bit int gives 2147483647.
template <class T>
T clampedInteger(double d) {
  if (std::isnan(d)) return 0;
  // For 64 bits the maximum rounds up to 2^63 as a double, one more than the type holds. Testing
  // with >= therefore catches 2^63 itself, which a plain > would let through to the cast.
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(d);
}

// A missing key answers 0 without failing, while a value of the wrong type answers 0 and records
// an error. Integers and reals differ when too large: for a 32-bit int, the integer 3000000000
// fails, but the real 3e9 is clamped.
template <class T>
T integerOf(const Plist* v, KeyedUnarchiver* self) {
  if (!v) return 0;
  if (auto b = v->asBool()) return *b;
  if (auto i = v->asInt64()) {
    if (*i > std::numeric_limits<T>::max() || *i < std::numeric_limits<T>::min()) {
      self->fail("an integer out of range");
      return 0;
    }
    return static_cast<T>(*i);
  }
  if (v->isReal()) return clampedInteger<T>(*v->asReal());
  self->fail("a value of the wrong type");
  return 0;
}

std::shared_ptr<KeyedUnarchiver> loaded(const Id& data, ErrorOut error, bool secure) {
  auto unarchiver = make<KeyedUnarchiver>();
  unarchiver->requiresSecureCoding = secure;
  const auto* bytes = objectAs<Data>(data.get());
  if (!bytes) {
    unarchiver->fail("no data");
  } else {
    // The result can be ignored because load() records each refusal in `error`, which is tested
    // next.
    unarchiver->load(bytes->bytes());
  }
  if (unarchiver->error) {
    if (error) *error = *unarchiver->error;
    return nullptr;
  }
  return unarchiver;
}

// A null `allowed` decodes without class checks. Any list, even an empty one, turns secure coding
// on, and an empty list then admits no class.
Id unarchive(const std::vector<Class*>* allowed, const Id& data, ErrorOut error) {
  auto unarchiver = loaded(data, error, allowed != nullptr);
  if (!unarchiver) return nullptr;
  Id root = allowed ? msg::NSCoder::decodeObjectOfClassesForKey(unarchiver, *allowed, "root")
                    : msg::NSCoder::decodeObjectForKey(unarchiver, "root");
  msg::NSKeyedUnarchiver::finishDecoding(unarchiver);
  if (unarchiver->error) {
    if (error) *error = *unarchiver->error;
    return nullptr;
  }
  // Reached without a failure when "root" is absent or refers to the null entry, so that a nil
  // result still comes with an error.
  if (!root && error) *error = Error(NSCocoaErrorDomain, NSCoderValueNotFoundError);
  return root;
}

}  // namespace

KeyedUnarchiver::KeyedUnarchiver() = default;
KeyedUnarchiver::~KeyedUnarchiver() = default;

// Only the first reason is kept, so callers may report a general failure after a more specific one
// without hiding it.
void KeyedUnarchiver::fail(const char* reason) {
  if (error) return;
  PlistDictionary info;
  info.set("NSDebugDescription", reason);
  error = Error(NSCocoaErrorDomain, NSCoderReadCorruptError, std::move(info));
}

bool KeyedUnarchiver::load(ByteView bytes) {
  auto parsed = Plist::read(bytes);
  if (!parsed) {
    fail("not a property list");
    return false;
  }
  archive_ = std::move(*parsed);
  // Ours to change (the objects' text and data move out of it): taken for
  // changing first, so that nothing found in it below is a shared original.
  const PlistDictionary* root = archive_.asDictionary();
  // Answers null when the property list is not a dictionary, so such input ends in the shape check
  // below instead of a null dereference.
  auto find = [root](const char* key) { return root ? root->find(key) : nullptr; };
  const Plist* archiver = find(archive::kArchiverKey);
  const Plist* version = find(archive::kVersionKey);
  const Plist* top = find(archive::kTopKey);
  const Plist* objects = find(archive::kObjectsKey);
  // The order matters: each pointer and type is tested before it is used. A version that is no
  // integer yields an empty optional, which compares unequal and is refused too. The first entry
  // must be the marker because decodeReference() answers nil for UID 0 without looking at it.
  if (!archiver || !archiver->asString() || *archiver->asString() != archive::kArchiverName || !version ||
      version->asInt64() != archive::kVersion || !top || !top->isDictionary() || !objects || !objects->isArray() ||
      objects->asArray()->empty() || !objects->asArray()->front().asString() ||
      *objects->asArray()->front().asString() != archive::kNullMarker) {
    fail("not a keyed archive");
    return false;
  }
  objects_ = archive_.asDictionary()->find(archive::kObjectsKey)->asArray();
  // states_ and decoded_ run parallel to objects_, all indexed by UID, so the bounds check against
  // objects_ covers the three of them.
  states_.assign(objects_->size(), State::NotStarted);
  decoded_.assign(objects_->size(), nullptr);
  containers_ = {top->asDictionary()};
  return true;
}

// Looks only in the innermost container: a key missing from the object being decoded is not sought
// in the objects around it. Before loading and after finishDecoding there is no container, and
// each key counts as absent.
const Plist* KeyedUnarchiver::value(const std::string& key) const {
  return containers_.empty() ? nullptr : containers_.back()->find(key);
}

// Under secure coding a class must pass two tests: it supports secure coding itself, and it
// descends from a class in the list in force. With no list in force nothing passes.
bool KeyedUnarchiver::allowed(Class* cls) const {
  if (!requiresSecureCoding) return true;
  if (!classSupportsSecureCoding(cls)) return false;
  if (!allowed_) return false;
  for (Class* a : *allowed_)
    if (classIsSubclassOf(cls, a)) return true;
  return false;
}

// Finds the class named by an object's entry, or fails with null. Only the class name selects the
// class; the chain is checked for shape but not searched for a substitute when the name is
// unknown.
Class* KeyedUnarchiver::classOfEntry(const Plist& object) {
  const Plist* reference = object.find(archive::kClassKey);
  auto uid = reference ? reference->asUID() : std::nullopt;
  // UID 0 is the null marker and cannot be a class entry, so a table of 5 entries allows 1 to 4.
  if (!uid || uid->value == 0 || uid->value >= objects_->size()) {
    fail("an object without a valid class reference");
    return nullptr;
  }
  const Plist& entry = (*objects_)[uid->value];
  const Plist* name = entry.find(archive::kClassNameKey);
  const Plist* chain = entry.find(archive::kClassesKey);
  if (!entry.isDictionary() || !name || !name->asString() || (chain && !chain->isArray())) {
    fail("a class entry of the wrong shape");
    return nullptr;
  }
  Class* cls = lookUpClass(*name->asString());
  // Checked before anything is allocated, so the archive cannot name a class that has no
  // initWithCoder: contract.
  if (!cls || !msg::NSObject::meta::conformsToProtocol(cls, codingProtocol())) {
    fail("an object of a class that cannot be decoded");
    return nullptr;
  }
  return cls;
}

// Answers the object for a UID, building it on first use. Nil has two meanings: a null reference
// leaves `error` unset, a failure sets it.
Id KeyedUnarchiver::decodeReference(const Plist* reference) {
  auto uid = reference ? reference->asUID() : std::nullopt;
  if (!uid || uid->value >= objects_->size()) {
    fail("a reference out of range");
    return nullptr;
  }
  const std::size_t index = uid->value;
  if (index == 0) return nullptr;  // "$null"
  // Decoding does not resize the table, so this reference stays valid across the nested decodes
  // below.
  Plist& object = (*objects_)[index];
  // The initWithCoder: for this entry is still running further up the stack, so there is no
  // finished object to answer.
  if (states_[index] == State::InProgress) {
    fail("a cycle of references");
    return nullptr;
  }
  if (states_[index] == State::Done) {
    // Checked again because the list in force may differ from the one under which the object was
    // first made.
    if (!allowed(objectGetClass(decoded_[index].get()))) {
      fail("an object of a class that is not allowed");
      return nullptr;
    }
    return decoded_[index];
  }
  Id result;
  if (object.isData() && allowed(Data::runtimeClass())) {
    // An object is read once (a second reference answers the object made
    // here), so data and text move out of the archive (ours to change) into
    // their objects rather than being copied, unless the archive shares them
    // between entries.
    result = make<Data>(*object.takeData());
  } else if (object.isString() && allowed(String::runtimeClass())) {
    // Text or data whose class is not allowed is left untouched and falls to the next branch,
    // which reports it.
    result = make<String>(*object.takeString());
  } else if (object.isString() || object.isBool() || object.isInteger() || object.isReal() || object.isData()) {
    // The object is made first because its class is known only then; a refused one is dropped.
    result = objectFromPlist(object);
    if (!allowed(objectGetClass(result.get()))) {
      fail("an object of a class that is not allowed");
      return nullptr;
    }
  } else if (object.isDictionary()) {
    Class* cls = classOfEntry(object);
    if (!cls) return nullptr;
    if (!allowed(cls)) {
      fail("an object of a class that is not allowed");
      return nullptr;
    }
    // The top container counts as one, so 128 nested objects pass and the 129th, which sees a size
    // of 129, is refused.
    if (containers_.size() > kMaxDecodingDepth) {
      fail("objects nested too deeply");
      return nullptr;
    }
    // Must precede initWithCoder:, or a reference back to this entry would recurse until the depth
    // limit instead of being seen as a cycle.
    states_[index] = State::InProgress;
    {
      // The object's values are what the coder answers while its
      // initWithCoder: runs, and not after, even when that raises; one
      // that raised is not being decoded any more (a later reference
      // decodes it anew rather than taking it for a cycle).
      containers_.push_back(object.asDictionary());
      // Also runs on success, putting the state back to NotStarted for a moment; the end of the
      // method then sets it to Done.
      const ScopeExit popContainer([this, index] {
        containers_.pop_back();
        states_[index] = State::NotStarted;
      });
      Id fresh = msg::NSObject::alloc(cls);
      result = fresh ? msg::NSCoding::initWithCoder(fresh, retain(this)) : nullptr;
    }
    // An initWithCoder: may return an object although one of its decodes failed, so the error
    // decides and the half-filled object is discarded.
    if (error) return nullptr;
    if (!result) {
      fail("an object whose values do not make one of its class");
      return nullptr;
    }
  } else {
    fail("an object of a type no archive holds");
    return nullptr;
  }
  // Reached only on success, so a failed entry is never cached.
  states_[index] = State::Done;
  decoded_[index] = result;
  return result;
}

// A string, number or data stored in place of a reference (as some writers
// store a mutable string's text or a mutable data's bytes) is that object.
Id KeyedUnarchiver::decodeInPlace(const Plist& value) {
  Id object;
  if (containers_.size() > 1 &&
      (value.isString() || value.isBool() || value.isInteger() || value.isReal() || value.isData()))
    object = objectFromPlist(value);  // never at the top: the root is always a reference
  // Covers values met at the top level as well as arrays and dictionaries, none of which were
  // converted above.
  if (!object) {
    fail("a value of the wrong type");
    return nullptr;
  }
  if (!allowed(objectGetClass(object.get()))) {
    fail("an object of a class that is not allowed");
    return nullptr;
  }
  return object;
}

// Nil without an error means that the key is absent or holds a null reference. A null `allowed`
// means the caller named no classes: the list of an enclosing decode then still applies, and under
// secure coding having none is a failure.
Id KeyedUnarchiver::decodeObject(const std::string& key, const std::vector<Class*>* allowed) {
  if (error || containers_.empty()) return nullptr;
  const Plist* reference = value(key);
  if (!reference) return nullptr;
  if (!allowed && requiresSecureCoding && (!allowed_ || allowed_->empty())) {
    fail("an object decoded without naming its classes under secure coding");
    return nullptr;
  }
  // Run only after allowed_ has been switched, so the caller's list already applies to the object
  // itself and not just to those inside it.
  auto decode = [&] { return reference->isUID() ? decodeReference(reference) : decodeInPlace(*reference); };
  if (!allowed) return decode();
  // The caller's list is in force for this decode only: restored however it
  // ends (an initWithCoder: may raise), so it never outlives the caller.
  const std::vector<Class*>* saved = std::exchange(allowed_, allowed);
  const ScopeExit restore([this, saved] { allowed_ = saved; });
  return decode();
}

// Stricter than decodeObject(): an absent key is a failure here. An empty list is valid and gives
// an empty vector, not nullopt. Members are checked against whatever list is already in force, as
// this call takes none.
std::optional<std::vector<Id>> KeyedUnarchiver::decodeObjects(const std::string& key) {
  if (error || containers_.empty()) return std::nullopt;
  const Plist* list = value(key);
  if (!list || !list->isArray()) {
    fail("a list of objects missing");
    return std::nullopt;
  }
  std::vector<Id> objects;
  objects.reserve(list->asArray()->size());
  for (const Plist& reference : *list->asArray()) {
    // Members must be references; a string or number stored in place is refused.
    Id object = decodeReference(&reference);
    // A null reference arrives here with no error set and gets this reason; for a member that
    // failed, the earlier reason stands.
    if (!object) {
      fail("a list holding nil");
      return std::nullopt;
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

Class* KeyedUnarchiver::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSKeyedUnarchiver", Coder::runtimeClass())
          .native<KeyedUnarchiver>()
          .method(msg::NSKeyedUnarchiver::initForReadingFromData,
                  [](KeyedUnarchiver* self, Sel, const Id& data, ErrorOut error) -> Id {
                    const auto* bytes = objectAs<Data>(data.get());
                    if (bytes && self->load(bytes->bytes())) return retain(self);
                    // Takes effect only when there was no data object, since a failed load() has
                    // already recorded its own reason. Either way `error` is set, so reading it
                    // next is valid.
                    self->fail("no data");
                    if (error) *error = *self->error;
                    return nullptr;
                  })
          .method(msg::NSKeyedUnarchiver::initForReadingWithData,
                  [](KeyedUnarchiver* self, Sel, const Id& data) {
                    return msg::NSKeyedUnarchiver::initForReadingFromData(self, data, nullptr);
                  })
          .method(msg::NSKeyedUnarchiver::setRequiresSecureCoding,
                  [](KeyedUnarchiver* self, Sel, bool secure) { self->requiresSecureCoding = secure; })
          .method(msg::NSKeyedUnarchiver::finishDecoding, [](KeyedUnarchiver* self, Sel) { self->containers_.clear(); })
          .method(msg::NSCoder::requiresSecureCoding,
                  [](KeyedUnarchiver* self, Sel) { return self->requiresSecureCoding; })
          .method(msg::NSCoder::allowsKeyedCoding, [](KeyedUnarchiver*, Sel) { return true; })
          .method(msg::NSCoder::decodeObjectForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) { return self->decodeObject(key, nullptr); })
          .method(msg::NSCoder::decodeObjectOfClassForKey,
                  [](KeyedUnarchiver* self, Sel, Class* cls, const std::string& key) {
                    // A local list is enough: decodeObject() puts the previous list back before
                    // returning, so no pointer to this one remains.
                    std::vector<Class*> allowed{cls};
                    return self->decodeObject(key, &allowed);
                  })
          .method(msg::NSCoder::decodeObjectOfClassesForKey,
                  [](KeyedUnarchiver* self, Sel, const std::vector<Class*>& classes, const std::string& key) {
                    return self->decodeObject(key, &classes);
                  })
          .method(msg::NSCoder::decodeArrayOfObjectsForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) { return self->decodeObjects(key); })
          .method(msg::NSCoder::containsValueForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) { return self->value(key) != nullptr; })
          .method(msg::NSCoder::decodeBoolForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) {
                    // Read as a 64-bit integer, so any nonzero integer, such as 2, counts as true
                    // and an absent key as false.
                    return integerOf<std::int64_t>(self->value(key), self) != 0;
                  })
          .method(
              msg::NSCoder::decodeIntForKey,
              [](KeyedUnarchiver* self, Sel, const std::string& key) { return integerOf<int>(self->value(key), self); })
          .method(msg::NSCoder::decodeIntegerForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) -> Integer {
                    return integerOf<std::int64_t>(self->value(key), self);
                  })
          .method(msg::NSCoder::decodeDoubleForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) -> double {
                    const Plist* v = self->value(key);
                    if (!v) return 0;
                    if (auto d = v->asReal()) return *d;
                    self->fail("a value of the wrong type");
                    return 0;
                  })
          .method(msg::NSCoder::decodeBytesForKey,
                  [](KeyedUnarchiver* self, Sel, const std::string& key) -> std::optional<Bytes> {
                    // An absent key and a wrong type both answer nullopt, but only the latter sets
                    // `error`. The bytes are copied, so the same key can be decoded again.
                    const Plist* v = self->value(key);
                    if (!v) return std::nullopt;
                    if (const Bytes* bytes = v->asData()) return *bytes;
                    self->fail("a value of the wrong type");
                    return std::nullopt;
                  })
          .method(msg::NSCoder::failWithError,
                  [](KeyedUnarchiver* self, Sel, const Error& e) {
                    // Follows the same first-failure rule as fail(), but stores the caller's error
                    // as given.
                    if (!self->error) self->error = e;
                  })
          .method(msg::NSCoder::error, [](KeyedUnarchiver* self, Sel) { return self->error; })
          .method(msg::NSKeyedUnarchiver::unarchivedObjectOfClass,
                  [](Class*, Sel, Class* cls, const Id& data, ErrorOut error) {
                    std::vector<Class*> allowed{cls};
                    return unarchive(&allowed, data, error);
                  })
          .method(msg::NSKeyedUnarchiver::unarchivedObjectOfClasses,
                  [](Class*, Sel, const std::vector<Class*>& classes, const Id& data, ErrorOut error) {
                    return unarchive(&classes, data, error);
                  })
          .method(msg::NSKeyedUnarchiver::unarchiveObjectWithData,
                  [](Class*, Sel, const Id& data) { return unarchive(nullptr, data, nullptr); })
          .method(msg::NSKeyedUnarchiver::unarchiveObjectWithFile,
                  [](Class*, Sel, const std::string& path) {
                    Id data = msg::NSData::dataWithContentsOfFile(Data::runtimeClass(), path);
                    // An unreadable file and a failed decode look alike to the caller: both answer
                    // nil, with no reason passed on.
                    return data ? unarchive(nullptr, data, nullptr) : nullptr;
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSKeyedUnarchiver", &KeyedUnarchiver::runtimeClass);

}  // namespace pf

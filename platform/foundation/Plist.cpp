/*
 * Implements a property-list value as a variant whose strings, data and containers sit behind
 * shared pointers, together with the ordered dictionary it can hold. Copies share contents until
 * mutableBox, reached through the non-const asArray and asDictionary, unshares a container and
 * marks it; copy assignment sees the mark and duplicates the container instead of sharing it.
 * heldAlone decides for both mutableBox and the take methods whether contents may be changed or
 * moved in place. The dictionary keeps its entries in a vector and adds a hashed index of
 * positions once it outgrows a linear search. Equality and description walk the same structure
 * through const access, so they unshare nothing.
 */
#include "platform/foundation/Plist.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/foundation/StringValue.h"

namespace pf {

// ---- Plist ----------------------------------------------------------------

Plist::Plist(std::string s) : v_(Shared<std::string>{std::make_shared<std::string>(std::move(s))}) {}
Plist::Plist(Bytes data) : v_(Shared<Bytes>{std::make_shared<Bytes>(std::move(data))}) {}
Plist::Plist(Array a) : v_(Box<Array>{std::make_shared<Array>(std::move(a))}) {}
Plist::Plist(Dictionary d) : v_(Box<Dictionary>{std::make_shared<Dictionary>(std::move(d))}) {}
Plist::~Plist() = default;

// Starts as null and goes through copy assignment, so the rule for mutated containers is kept in
// one place.
Plist::Plist(const Plist& other) { *this = other; }
// A value moved from is null (not a string or container without contents).
Plist::Plist(Plist&& other) noexcept : v_(std::exchange(other.v_, std::monostate{})) {}
Plist& Plist::operator=(Plist&& other) noexcept {
  // The exchange lifts the contents into a temporary before the old ones are released, so other
  // may be an element of this very value's array. The mutated mark travels with the container, and
  // pointers handed out to it stay valid.
  if (this != &other) v_ = std::exchange(other.v_, std::monostate{});
  return *this;
}

Plist& Plist::operator=(const Plist& other) {
  // Without this check a mutated container would be replaced by its own copy, and pointers already
  // handed out to it would dangle.
  if (this == &other) return *this;
  // A container someone may still change through a pointer is copied (its
  // items shared as any copy shares them); everything else is shared.
  auto ownCopy = [this](const auto& box) {
    using T = std::decay_t<decltype(*box.p)>;
    // Example: after p = a.asArray() and b = a, a push_back through p must change only a. The copy
    // starts unmarked, so it can be shared again until someone asks it for a mutable pointer.
    if (!box.mutated || !box.p) return false;
    v_ = Box<T>{std::make_shared<T>(*box.p)};
    return true;
  };
  if (auto* a = std::get_if<Box<Array>>(&other.v_); a && ownCopy(*a)) return *this;
  if (auto* d = std::get_if<Box<Dictionary>>(&other.v_); d && ownCopy(*d)) return *this;
  // Taken before this value's own contents go: OTHER may lie inside them.
  auto taken = other.v_;
  v_ = std::move(taken);
  return *this;
}

#if defined(__SANITIZE_THREAD__)
#define LW_PLIST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LW_PLIST_TSAN 1
#endif
#endif

namespace {

// Whether this value's P is held by no other value. The count is read
// relaxed; what another thread did with the contents before it dropped its
// copy (the drop releases) is ordered before what this thread does next by
// the acquire that follows.
template <typename T>
bool heldAlone(const std::shared_ptr<T>& p) {
  // A count of one cannot rise behind our back as long as no other thread copies this same value
  // meanwhile, which callers must ensure.
  if (p.use_count() > 1) return false;
#ifdef LW_PLIST_TSAN
  // ThreadSanitizer does not follow fences: an acquiring change of the
  // count itself (a reference taken and dropped) does the same for it.
  std::shared_ptr<T> acquire = p;
#else
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  return true;
}

}  // namespace

template <typename T>
T* Plist::mutableBox() {
  // Answers nullptr for another type. Otherwise the returned pointer is to contents that no other
  // value holds: shared ones are first copied, one level deep, with the items themselves copied by
  // the rules of Plist's copy.
  auto* b = std::get_if<Box<T>>(&v_);
  if (!b || !b->p) return nullptr;
  if (!heldAlone(b->p)) b->p = std::make_shared<T>(*b->p);
  // Not reset while the container stays in this value, since the caller may keep the pointer for
  // any length of time. A marked container therefore has one owner, and later calls return the
  // same pointer without copying.
  b->mutated = true;
  return b->p.get();
}

Plist::Type Plist::type() const {
  // The numbers are the positions of the alternatives in v_, so reordering or inserting one there
  // means changing this switch too. Signed (2) and unsigned (3) integers both report Integer.
  switch (v_.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2:
    case 3: return Type::Integer;
    case 4: return Type::Real;
    case 5: return Type::String;
    case 6: return Type::Data;
    case 7: return Type::Date;
    case 8: return Type::UID;
    case 9: return Type::Array;
    default: return Type::Dictionary;
  }
}

std::optional<bool> Plist::asBool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Plist::asInt64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_)) {
    // A larger unsigned value gives nullopt instead of wrapping to a negative number.
    if (*u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Plist::asUInt64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return std::uint64_t(*i);
  }
  return std::nullopt;
}

std::optional<double> Plist::asReal() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (auto* i = std::get_if<std::int64_t>(&v_)) return double(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return double(*u);
  return std::nullopt;
}

// The pointer is into the shared contents and is good only while some value still holds them.
const std::string* Plist::asString() const {
  auto* s = std::get_if<Shared<std::string>>(&v_);
  return s ? s->p.get() : nullptr;
}
const Bytes* Plist::asData() const {
  auto* d = std::get_if<Shared<Bytes>>(&v_);
  return d ? d->p.get() : nullptr;
}

namespace {

// The contents of SHARED, moved out when nothing else holds them.
template <typename T, typename Holder>
std::optional<T> take(Holder* shared) {
  if (!shared || !shared->p) return std::nullopt;
  // Other holders would see their text vanish if it were moved, so they force a copy. When moved,
  // this value keeps its type and its contents become empty.
  if (!heldAlone(shared->p)) return *shared->p;
  return std::move(*shared->p);
}

}  // namespace

std::optional<std::string> Plist::takeString() { return take<std::string>(std::get_if<Shared<std::string>>(&v_)); }
std::optional<Bytes> Plist::takeData() { return take<Bytes>(std::get_if<Shared<Bytes>>(&v_)); }

std::optional<pf::Date> Plist::asDate() const {
  if (auto* d = std::get_if<pf::Date>(&v_)) return *d;
  return std::nullopt;
}

std::optional<PlistUID> Plist::asUID() const {
  if (auto* u = std::get_if<PlistUID>(&v_)) return *u;
  return std::nullopt;
}

const Plist::Array* Plist::asArray() const {
  auto* b = std::get_if<Box<Array>>(&v_);
  return b ? b->p.get() : nullptr;
}
// Overload resolution picks this one for a non-const value even if the caller only reads, which
// may copy the container now and makes each later copy of the value a full one. Read through a
// const reference to avoid both.
Plist::Array* Plist::asArray() { return mutableBox<Array>(); }
const Plist::Dictionary* Plist::asDictionary() const {
  auto* b = std::get_if<Box<Dictionary>>(&v_);
  return b ? b->p.get() : nullptr;
}
Plist::Dictionary* Plist::asDictionary() { return mutableBox<Dictionary>(); }

bool Plist::boolValue() const {
  if (auto b = asBool()) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i != 0;
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u != 0;
  // NaN compares unequal to 0 and so counts as true.
  if (auto* d = std::get_if<double>(&v_)) return *d != 0;
  if (auto* s = asString()) return stringBoolValue(*s);
  return false;
}

std::int64_t Plist::integerValue() const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (auto b = asBool()) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u > std::uint64_t(kMax) ? kMax : std::int64_t(*u);
  if (auto* d = std::get_if<double>(&v_)) {
    if (std::isnan(*d)) return 0;
    // As a double this literal is 2^63, one above INT64_MAX. Converting an out-of-range double to
    // an integer is undefined, so both ends are clamped first; what remains is cut towards zero,
    // -2.7 giving -2.
    if (*d >= 9223372036854775807.0) return kMax;
    if (*d <= -9223372036854775808.0) return kMin;
    return std::int64_t(*d);
  }
  if (auto* s = asString()) return stringIntegerValue(*s);
  return 0;
}

const Plist* Plist::find(std::string_view key) const {
  auto* d = asDictionary();
  return d ? d->find(key) : nullptr;
}

bool operator==(const Plist& a, const Plist& b) {
  // Types must match, so the integer 5 and the real 5.0 are unequal.
  if (a.type() != b.type()) return false;
  // Shared contents are equal without a look inside.
  auto same = [](const auto* x, const auto* y) { return x == y || *x == *y; };
  switch (a.type()) {
    case Plist::Type::Integer: {
      // Compare the numbers, whichever signedness they were made with.
      auto ai = a.asInt64(), bi = b.asInt64();
      if (ai && bi) return *ai == *bi;
      auto au = a.asUInt64(), bu = b.asUInt64();
      // Reached when at least one number is above INT64_MAX. A negative one has no unsigned form,
      // so -1 against 2^63 is false.
      return au && bu && *au == *bu;
    }
    case Plist::Type::String: return same(a.asString(), b.asString());
    case Plist::Type::Data: return same(a.asData(), b.asData());
    case Plist::Type::Array: return same(a.asArray(), b.asArray());
    case Plist::Type::Dictionary: return same(a.asDictionary(), b.asDictionary());
    case Plist::Type::Null: return true;
    case Plist::Type::Bool: return a.asBool() == b.asBool();
    // NaN is unequal to itself here, yet two values sharing one array that contains NaN are equal,
    // because the pointer check answers first.
    case Plist::Type::Real: return a.asReal() == b.asReal();
    case Plist::Type::Date: return a.asDate() == b.asDate();
    case Plist::Type::UID: return a.asUID() == b.asUID();
  }
  return false;
}

// ---- description ----------------------------------------------------------

namespace {

bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  // The unsigned type matters: isalnum is undefined for negative values, which a plain char can
  // have for non-ASCII bytes. Those bytes need no quotes, so a word with accented UTF-8 letters
  // stays bare, while my-app is quoted for its hyphen.
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '$' || c == ':' || c >= 0x80)) return true;
  }
  return false;
}

}  // namespace

std::string descriptionQuoted(const std::string& s) {
  if (!needsQuotes(s)) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

namespace {

// Appends p at the current position; the caller has already indented the first line. The pad is
// only for the lines a container adds, its items one step deeper and its closing bracket at its
// own level.
void describe(const Plist& p, int indent, std::string& out) {
  const std::string pad(std::size_t(indent) * 4, ' ');
  char buf[64];
  switch (p.type()) {
    case Plist::Type::Null: out += "<null>"; break;
    case Plist::Type::Bool: out += *p.asBool() ? "1" : "0"; break;
    case Plist::Type::Integer:
      if (auto i = p.asInt64()) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*i));
      } else {
        // An integer without a signed form is above INT64_MAX, so asUInt64 is sure to hold a
        // value.
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(*p.asUInt64()));
      }
      out += buf;
      break;
    case Plist::Type::Real:
      // Seventeen digits let the number be read back exactly, at the price of 0.1 showing as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", *p.asReal());
      out += buf;
      break;
    case Plist::Type::String: out += descriptionQuoted(*p.asString()); break;
    case Plist::Type::Data: {
      const Bytes& d = *p.asData();
      std::snprintf(buf, sizeof buf, "{length = %zu, bytes = 0x", d.size());
      out += buf;
      // Long data shows only its first and last bytes.
      auto hex = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          std::snprintf(buf, sizeof buf, "%02x", d[i]);
          out += buf;
        }
      };
      // 24 is the 16 leading plus 8 trailing bytes, so the two parts never overlap. With 25 bytes,
      // 0 to 15 and 17 to 24 are shown and only byte 16 is left out.
      if (d.size() <= 24) {
        hex(0, d.size());
      } else {
        hex(0, 16);
        out += " ... ";
        hex(d.size() - 8, d.size());
      }
      out += "}";
      break;
    }
    case Plist::Type::Date: {
      // A date read from outside may be any double: only whole seconds that
      // a 64-bit time_t holds are converted (NaN fails both comparisons).
      static_assert(sizeof(std::time_t) == 8);
      // Rounds down, not towards zero, so half a second before 1970 shows as 23:59:59 of the day
      // before.
      const double whole = std::floor(p.asDate()->secondsSince1970);
      const bool fits = whole >= -0x1p63 && whole < 0x1p63;
      const std::time_t secs = fits ? static_cast<std::time_t>(whole) : 0;
      std::tm tm{};
      // gmtime_r can still fail for a time that fits, when the year is too large for the int in
      // tm.
      if (fits && gmtime_r(&secs, &tm)) {
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        out += buf;
      } else {
        out += "<invalid date>";
      }
      break;
    }
    case Plist::Type::UID:
      std::snprintf(buf, sizeof buf, "<CFKeyedArchiverUID>{value = %llu}",
                    static_cast<unsigned long long>(p.asUID()->value));
      out += buf;
      break;
    case Plist::Type::Array: {
      out += "(\n";
      const auto& a = *p.asArray();
      for (std::size_t i = 0; i < a.size(); ++i) {
        out += pad + "    ";
        describe(a[i], indent + 1, out);
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out += pad + ")";
      break;
    }
    case Plist::Type::Dictionary: {
      out += "{\n";
      for (const auto& [k, v] : *p.asDictionary()) {
        out += pad + "    " + descriptionQuoted(k) + " = ";
        describe(v, indent + 1, out);
        out += ";\n";
      }
      out += pad + "}";
      break;
    }
  }
}

}  // namespace

std::string Plist::description() const {
  std::string out;
  describe(*this, 0, out);
  return out;
}

// ---- PlistDictionary ------------------------------------------------------

namespace {
// Dictionaries up to this size are searched in order; a larger one keeps a
// hashed index of its keys (built when it grows past the size).
constexpr std::size_t kLinearSearchLimit = 8;
}  // namespace

PlistDictionary::PlistDictionary(std::initializer_list<Entry> entries) {
  // Goes through set, so a repeated key keeps its first position and takes the last value.
  for (const auto& e : entries) set(e.first, e.second);
}

std::size_t PlistDictionary::position(std::string_view key) const {
  // An empty index means the dictionary is small, or has no entries at all, and the vector is the
  // only source.
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return kNone;
  }
  auto it = index_.find(key);
  return it == index_.end() ? kNone : it->second;
}

const Plist* PlistDictionary::find(std::string_view key) const {
  // The result points into entries_, so adding an entry may invalidate it and erasing one can
  // invalidate it or leave it on a different value.
  const std::size_t at = position(key);
  return at == kNone ? nullptr : &entries_[at].second;
}

Plist* PlistDictionary::find(std::string_view key) {
  const std::size_t at = position(key);
  return at == kNone ? nullptr : &entries_[at].second;
}

Plist& PlistDictionary::operator[](std::string_view key) {
  if (Plist* p = find(key)) return *p;
  append(std::string(key), Plist());
  return entries_.back().second;
}

void PlistDictionary::set(std::string key, Plist value) {
  if (Plist* p = find(key)) {
    *p = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

void PlistDictionary::append(std::string key, Plist value) {
  // The key must not be present yet; operator[] and set look it up first. A second entry with the
  // same key would break the size check that equality relies on.
  entries_.emplace_back(std::move(key), std::move(value));
  if (entries_.size() <= kLinearSearchLimit) return;
  // The ninth entry indexes all nine at once; from the tenth on, only the new one is added.
  if (index_.empty()) return reindex();
  index_.emplace(entries_.back().first, entries_.size() - 1);
}

void PlistDictionary::reindex() {
  index_.clear();
  if (entries_.size() <= kLinearSearchLimit) return;
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

bool PlistDictionary::erase(std::string_view key) {
  const std::size_t at = position(key);
  if (at == kNone) return false;
  entries_.erase(entries_.begin() + std::ptrdiff_t(at));
  // Entries behind the erased one have moved down by one, so their stored positions are wrong.
  // Rebuilding costs time in proportion to the size, and dropping to eight entries leaves the
  // index empty again.
  reindex();
  return true;
}

void PlistDictionary::clear() {
  entries_.clear();
  index_.clear();
}

std::vector<std::string> PlistDictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

bool operator==(const PlistDictionary& a, const PlistDictionary& b) {
  // Keys are unique, so with equal sizes it is enough to look up a's keys in b; b has no room for
  // an extra one.
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Plist* other = b.find(k);
    if (!other || !(*other == v)) return false;
  }
  return true;
}

}  // namespace pf

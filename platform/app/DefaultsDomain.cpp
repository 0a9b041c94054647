#include "platform/app/detail/DefaultsDomain.h"

namespace pf::detail {
namespace {

namespace fs = std::filesystem;

Result<PlistDictionary> readDomain(ByteView bytes) {
  auto plist = Plist::read(bytes);
  if (!plist) return Failure::make(StatusCode::Corruption, "domain file does not read as a property list");
  if (!plist->asDictionary()) return Failure::make(StatusCode::Corruption, "domain file is not a dictionary");
  // What reads must write back, or the first change would lose it.
  if (!plist->write(PlistFormat::Binary))
    return Failure::make(StatusCode::NotSupported, "domain file holds a value that cannot be written back");
  return std::move(*plist->asDictionary());
}

}  // namespace

void DefaultsDomain::refresh() {
  Env& env = Env::current();
  auto info = env.stat(file_);
  if (!info) {
    values_.clear();
    version_.reset();
    loaded_ = info.error().isNotFound();  // any other failure: look again next time
    readable_ = loaded_ ? Status() : info.status();
    return;
  }
  if (loaded_ && version_ && version_->sameVersionAs(*info)) return;
  values_.clear();
  version_ = *info;
  loaded_ = true;
  auto bytes = env.readFile(file_);
  if (!bytes) {
    loaded_ = false;
    readable_ = bytes.status();
    return;
  }
  auto domain = readDomain(*bytes);
  readable_ = domain.status();
  if (domain) values_ = std::move(*domain);
}

const PlistDictionary& DefaultsDomain::values() {
  refresh();
  return values_;
}

bool DefaultsDomain::exists() {
  refresh();
  return version_.has_value();
}

Status DefaultsDomain::readable() {
  refresh();
  return readable_;
}

Result<FileLock> DefaultsDomain::lockFile() {
  Env& env = Env::current();
  if (Status s = env.makeDirectories(file_.parent_path()); !s) return s.error();
  return env.lock(fs::path(file_.string() + ".lock"), LockMode::Exclusive);
}

Status DefaultsDomain::modify(const std::function<void(PlistDictionary&)>& change) {
  auto lock = lockFile();
  if (!lock) return lastChange_ = lock.status();
  loaded_ = false;
  refresh();
  if (!readable_) return lastChange_ = readable_;
  PlistDictionary next = values_;
  change(next);
  auto bytes = Plist(std::move(next)).write(PlistFormat::Binary);
  if (!bytes)
    return lastChange_ = Failure::make(StatusCode::NotSupported, "value cannot be written to a property list");
  lastChange_ = Env::current().writeFileAtomically(file_, *bytes);
  loaded_ = false;
  refresh();  // what the disk holds now, whether or not the write reached it
  return lastChange_;
}

Status DefaultsDomain::remove() {
  auto lock = lockFile();
  if (!lock) return lastChange_ = lock.status();
  Status removed = Env::current().remove(file_);
  if (!removed && removed.error().isNotFound()) removed = Status();
  loaded_ = false;
  refresh();
  return lastChange_ = removed;
}

Status DefaultsDomain::persistence() {
  refresh();
  return readable_ ? lastChange_ : readable_;
}

}  // namespace pf::detail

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
  refresh();  // read again only when another writer changed the file
  if (!readable_ && shared_ && loaded_ && version_) {  // read, but not back
    if (Status s = Env::current().rename(file_, fs::path(file_.string() + ".damaged")); !s) return lastChange_ = s;
    values_.clear();
    version_.reset();
    readable_ = Status();
  }
  if (!readable_) return lastChange_ = readable_;
  // Changed in place and written once; on any failure the disk is read
  // again, so what values() answers is what the disk holds.
  change(values_);
  Plist whole(std::move(values_));
  auto bytes = whole.write(PlistFormat::Binary);
  values_ = std::move(*whole.asDictionary());
  if (!bytes) {
    lastChange_ = Failure::make(StatusCode::NotSupported, "value cannot be written to a property list");
  } else {
    lastChange_ = Env::current().writeFileAtomically(file_, *bytes);
    if (lastChange_) {
      auto info = Env::current().stat(file_);
      if (info) {
        version_ = *info;
        return lastChange_;
      }
    }
  }
  loaded_ = false;
  refresh();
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

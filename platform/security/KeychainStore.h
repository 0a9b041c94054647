#pragma once

// The keychain's items on disk: one SQLite database per device
// ("keychain/keychain.sqlite"), opened through the door (SqliteVfs.h) and
// used only under the keychain folder's exclusive file lock, so that app
// processes in several OS processes share it. The folder is private to its
// owner and the files 0600.
//
// One row per item: service, account, access group, synchronizable,
// accessibility, user presence, data, and the checksum of the item's record
// (KeychainLegacyFile.h), so that a stray byte in a row shows as damage
// instead of as another item. Identities are unique; lookups by service (and
// account) and by accessibility class use indexes. Each change is one
// transaction, rolled back unless it answers errSecSuccess.
//
// Damage: a file that is not a database, or one SQLite finds corrupt, or one
// with a row whose checksum fails, is damaged. The whole file is checked when
// it is opened: at first use, and whenever it changed since this process last
// saw it other than by another process's commit (the header's change counter
// tells). After such a commit the connection stays; each row is checked as it
// is read. A damaged store is checked whole again at its next change. Its
// intact rows stay readable; a
// lookup that finds no intact match answers errSecDecode, and every change
// answers errSecDecode without writing. A file that cannot be opened, read
// or written answers errSecIO, and a failed change leaves it as it was.
//
// A version-2 file ("keychain/items.db") found beside it is read once: its
// readable items move into the database in one transaction, and only then is
// the file removed (kept as "items.db.damaged" when part of it did not read).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainLegacyFile.h"

namespace pf {
class Env;
struct FileInfo;
}

namespace pf::detail {

// Which rows a lookup wants; unset attributes match anything.
struct KeychainSelection {
  std::optional<std::string> service;
  std::optional<std::string> account;
  std::vector<std::string> groups;  // any of these (never empty)
  bool withoutPasscodeOnlyClass = false;
};

struct KeychainRow {
  std::int64_t id = 0;
  KeychainItem item;
};

class KeychainDatabase;

// The database inside one read or one change.
class KeychainTable {
 public:
  explicit KeychainTable(KeychainDatabase& db) : db_(db) {}

  // Intact matching rows in the order they were added (at most `limit`).
  // errSecDecode when a matching row is damaged and nothing intact came first.
  OSStatus select(const KeychainSelection& selection, std::size_t limit, std::vector<KeychainRow>& rows);
  // errSecDuplicateItem when an item with the same identity exists.
  OSStatus insert(const KeychainItem& item);
  OSStatus replace(const KeychainRow& row);
  OSStatus remove(std::int64_t id);
  bool holdsClass(Accessibility accessibility);
  // Removes every item of the class; errSecItemNotFound when there was none.
  OSStatus removeClass(Accessibility accessibility);
  // errSecSuccess, or errSecDecode when the store is damaged.
  OSStatus damage() const;

 private:
  KeychainDatabase& db_;
};

class KeychainStore {
 public:
  explicit KeychainStore(std::filesystem::path directory);
  ~KeychainStore();
  KeychainStore(const KeychainStore&) = delete;
  KeychainStore& operator=(const KeychainStore&) = delete;

  std::filesystem::path databasePath() const { return directory_ / "keychain.sqlite"; }
  std::filesystem::path legacyPath() const { return directory_ / "items.db"; }

  // Runs `work` under the lock without changing anything.
  OSStatus read(const std::function<OSStatus(KeychainTable&)>& work);
  // Runs `work` under the lock in one transaction, committed when it answers
  // errSecSuccess. A damaged store answers its damage without calling it; a
  // failed commit answers errSecIO.
  OSStatus change(const std::function<OSStatus(KeychainTable&)>& work);
  // Every intact item and the store's damage (errSecIO: cannot be read).
  KeychainContents all();

 private:
  // One for every store in this OS process: flock excludes other
  // processes, this keeps threads of this one off the same connection.
  static Mutex& storeMutex();
  OSStatus run(bool writing, const std::function<OSStatus(KeychainTable&)>& work);
  OSStatus prepare() PF_REQUIRES(storeMutex());
  OSStatus followCommit(Env& env, const FileInfo& info) PF_REQUIRES(storeMutex());
  OSStatus remember(Env& env) PF_REQUIRES(storeMutex());
  OSStatus moveLegacyFile(Env& env) PF_REQUIRES(storeMutex());

  std::filesystem::path directory_;
  // Kept open between calls while the file stays the same.
  std::unique_ptr<KeychainDatabase> db_ PF_GUARDED_BY(storeMutex());
};

}  // namespace pf::detail

#include "platform/security/KeychainStore.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/host/SqliteVfs.h"

namespace pf::detail {

namespace fs = std::filesystem;

namespace {

constexpr char kSchema[] =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, service BLOB NOT NULL, account BLOB NOT NULL, "
    "accessGroup BLOB NOT NULL, synchronizable INTEGER NOT NULL, accessibility INTEGER NOT NULL, "
    "userPresence INTEGER NOT NULL, data BLOB NOT NULL, checksum BLOB NOT NULL);"
    "CREATE UNIQUE INDEX itemsByIdentity ON items(service, account, accessGroup, synchronizable);"
    "CREATE INDEX itemsByAccount ON items(account);"
    "CREATE INDEX itemsByClass ON items(accessibility);";
constexpr char kColumns[] =
    "SELECT id, service, account, accessGroup, synchronizable, accessibility, userPresence, data, checksum FROM items";
constexpr char kInsert[] =
    "INSERT INTO items(service, account, accessGroup, synchronizable, accessibility, userPresence, data, checksum) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?)";
constexpr char kReplace[] =
    "UPDATE items SET service = ?, account = ?, accessGroup = ?, synchronizable = ?, accessibility = ?, "
    "userPresence = ?, data = ?, checksum = ? WHERE id = ?";


OSStatus statusOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return errSecSuccess;
    case SQLITE_CONSTRAINT: return errSecDuplicateItem;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return errSecDecode;
    default: return errSecIO;
  }
}

// Holds the exclusive lock of the keychain folder, made (private to its
// owner) when missing; held() is false when the folder or lock cannot be had.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& directory) {
    Env& env = unconfinedEnv();
    if (!env.makeDirectories(directory, 0700)) return;
    // Takes group and other access away, but never adds any for the owner.
    if (auto info = env.stat(directory); info && (info->mode & 077) != 0) {
      if (!env.setMode(directory, info->mode & 0700)) return;
    }
    auto lock = env.lock(directory / ".lock", LockMode::Exclusive);
    if (!lock) return;
    lock_ = std::move(*lock);
    held_ = true;
  }

  bool held() const { return held_; }

 private:
  FileLock lock_;
  bool held_ = false;
};

// A file's bytes straight into a secret buffer: errSecSuccess,
// errSecItemNotFound when there is no file, errSecIO when it cannot be read.
OSStatus readSecretFile(Env& env, const fs::path& path, SecretBytes& bytes) {
  auto fd = env.open(path, O_RDONLY);
  if (!fd) return fd.error().isNotFound() ? errSecItemNotFound : errSecIO;
  OSStatus status = errSecSuccess;
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(4096, 2 * got));
    auto n = env.readAt(*fd, std::span<std::uint8_t>(bytes.data() + got, bytes.size() - got), got);
    if (!n) status = errSecIO;
    if (!n || *n == 0) break;
    got += *n;
  }
  if (!env.close(*fd)) status = errSecIO;
  bytes.resize(got);
  return status;
}

std::uint32_t bigEndian(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Whether the file starts as a database and is as long as its header says;
// COUNTER (when asked) gets the header's change counter, which every commit
// through SQLite moves.
OSStatus checkHeader(Env& env, const fs::path& path, std::uint64_t size, std::uint32_t* counter = nullptr) {
  constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
  std::array<std::uint8_t, 100> header{};
  auto fd = env.open(path, O_RDONLY);
  if (!fd) return errSecIO;
  auto n = env.readAt(*fd, header, 0);
  (void)env.close(*fd);
  if (!n) return errSecIO;
  if (*n < header.size() || std::memcmp(header.data(), kMagic, sizeof(kMagic)) != 0) return errSecDecode;
  if (counter) *counter = bigEndian(&header[24], 4);
  std::uint32_t pageSize = bigEndian(&header[16], 2);
  if (pageSize == 1) pageSize = 65536;
  const std::uint32_t pages = bigEndian(&header[28], 4);
  const bool pagesValid = pages != 0 && bigEndian(&header[92], 4) == bigEndian(&header[24], 4);
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || size % pageSize != 0 ||
      (pagesValid && size != std::uint64_t(pages) * pageSize))
    return errSecDecode;
  return errSecSuccess;
}

void bindText(sqlite3_stmt* s, int at, const std::string& text) {
  sqlite3_bind_blob(s, at, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt* s, int at) {
  const void* p = sqlite3_column_blob(s, at);
  const int n = sqlite3_column_bytes(s, at);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// One open connection and what this process knows about its file.
class KeychainDatabase {
 public:
  KeychainDatabase(Env& env, sqlite3* db) : env_(&env), db_(db) {}
  ~KeychainDatabase() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    if (db_) sqlite3_close_v2(db_);
  }

  Env* env() const { return env_; }
  bool open() const { return db_ != nullptr; }
  OSStatus damage() const { return damage_; }
  void setDamage(OSStatus damage) { damage_ = damage; }
  // An error left the connection in doubt: open again before the next use.
  bool inDoubt() const { return inDoubt_; }
  FileInfo& seen() { return seen_; }
  // The header's change counter when seen() was taken.
  std::uint32_t& seenCounter() { return seenCounter_; }

  // Notes what a failed call means for the store and answers its status.
  OSStatus fail(int rc) {
    const OSStatus status = statusOf(rc);
    if (status == errSecDecode) damage_ = errSecDecode;
    if (status == errSecIO) inDoubt_ = true;
    return status;
  }

  OSStatus exec(const char* sql) {
    if (!db_) return damage_ ? damage_ : errSecIO;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? errSecSuccess : fail(rc);
  }

  // A statement prepared once for this connection, ready to bind; nullptr
  // when it does not prepare (the status is noted).
  sqlite3_stmt* statement(const std::string& sql) {
    if (!db_) return nullptr;
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* s = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      // A file that is a database but not the keychain's reads as damage.
      fail(rc == SQLITE_ERROR ? SQLITE_CORRUPT : rc);
      return nullptr;
    }
    statements_.emplace(sql, s);
    return s;
  }

  // Runs a statement that answers no rows.
  OSStatus step(sqlite3_stmt* s) {
    if (!s) return damage_ ? damage_ : errSecIO;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? errSecSuccess : fail(rc);
  }

  int changes() const { return db_ ? sqlite3_changes(db_) : 0; }
  std::int64_t lastId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

 private:
  Env* env_;
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;
  FileInfo seen_;
  std::uint32_t seenCounter_ = 0;
  OSStatus damage_ = errSecSuccess;
  bool inDoubt_ = false;
};

namespace {

void bindItem(sqlite3_stmt* s, const KeychainItem& item, const KeychainChecksum& sum) {
  bindText(s, 1, item.service);
  bindText(s, 2, item.account);
  bindText(s, 3, item.accessGroup);
  sqlite3_bind_int(s, 4, item.synchronizable ? 1 : 0);
  sqlite3_bind_int(s, 5, static_cast<int>(item.accessibility));
  sqlite3_bind_int(s, 6, item.userPresence ? 1 : 0);
  sqlite3_bind_blob(s, 7, item.data.empty() ? "" : static_cast<const void*>(item.data.data()),
                    static_cast<int>(item.data.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 8, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
}

// The row at the statement's cursor; false when it is not what was written.
bool readRow(sqlite3_stmt* s, KeychainRow& row) {
  row.id = sqlite3_column_int64(s, 0);
  KeychainItem& item = row.item;
  item.service = columnText(s, 1);
  item.account = columnText(s, 2);
  item.accessGroup = columnText(s, 3);
  const int sync = sqlite3_column_int(s, 4), accessibility = sqlite3_column_int(s, 5),
            presence = sqlite3_column_int(s, 6);
  const void* data = sqlite3_column_blob(s, 7);
  item.data.assign(ByteView(static_cast<const std::uint8_t*>(data),
                            data ? static_cast<std::size_t>(sqlite3_column_bytes(s, 7)) : 0));
  if (sync < 0 || sync > 1 || presence < 0 || presence > 1 ||
      accessibility < static_cast<int>(Accessibility::WhenUnlocked) ||
      accessibility > static_cast<int>(Accessibility::AlwaysThisDeviceOnly))
    return false;
  item.synchronizable = sync == 1;
  item.userPresence = presence == 1;
  item.accessibility = static_cast<Accessibility>(accessibility);
  const auto sum = keychainItemChecksum(item);
  return sum && sqlite3_column_bytes(s, 8) == static_cast<int>(sum->size()) &&
         std::memcmp(sqlite3_column_blob(s, 8), sum->data(), sum->size()) == 0;
}

std::string selectSql(const KeychainSelection& selection, std::size_t limit) {
  std::string sql = kColumns;
  if (selection.service) sql += " INDEXED BY itemsByIdentity";
  else if (selection.account) sql += " INDEXED BY itemsByAccount";
  sql += " WHERE 1";
  if (selection.service) sql += " AND service = ?";
  if (selection.account) sql += " AND account = ?";
  if (!selection.groups.empty()) {
    sql += " AND accessGroup IN (?";
    for (std::size_t i = 1; i < selection.groups.size(); ++i) sql += ", ?";
    sql += ")";
  }
  if (selection.withoutPasscodeOnlyClass) sql += " AND accessibility != ?";
  sql += " ORDER BY id";
  if (limit != 0) sql += " LIMIT ?";
  return sql;
}

}  // namespace

// --- KeychainTable ---------------------------------------------------------------

OSStatus KeychainTable::select(const KeychainSelection& selection, std::size_t limit, std::vector<KeychainRow>& rows) {
  rows.clear();
  if (!db_.open()) return errSecSuccess;  // nothing reads; damage() says why
  sqlite3_stmt* s = db_.statement(selectSql(selection, limit));
  if (!s) return db_.damage() ? errSecSuccess : errSecIO;
  int at = 1;
  if (selection.service) bindText(s, at++, *selection.service);
  if (selection.account) bindText(s, at++, *selection.account);
  for (const auto& group : selection.groups) bindText(s, at++, group);
  if (selection.withoutPasscodeOnlyClass)
    sqlite3_bind_int(s, at++, static_cast<int>(Accessibility::WhenPasscodeSetThisDeviceOnly));
  if (limit != 0) sqlite3_bind_int64(s, at++, static_cast<sqlite3_int64>(limit));
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    KeychainRow row;
    if (readRow(s, row)) rows.push_back(std::move(row));
    else db_.setDamage(errSecDecode);
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    const OSStatus status = db_.fail(rc);
    return status == errSecDecode ? errSecSuccess : status;
  }
  return errSecSuccess;
}

OSStatus KeychainTable::insert(const KeychainItem& item) {
  const auto sum = keychainItemChecksum(item);
  if (!sum) return errSecIO;
  sqlite3_stmt* s = db_.statement(kInsert);
  if (s) bindItem(s, item, *sum);
  return db_.step(s);
}

OSStatus KeychainTable::replace(const KeychainRow& row) {
  const auto sum = keychainItemChecksum(row.item);
  if (!sum) return errSecIO;
  sqlite3_stmt* s = db_.statement(kReplace);
  if (s) {
    bindItem(s, row.item, *sum);
    sqlite3_bind_int64(s, 9, row.id);
  }
  return db_.step(s);
}

OSStatus KeychainTable::remove(std::int64_t id) {
  sqlite3_stmt* s = db_.statement("DELETE FROM items WHERE id = ?");
  if (s) sqlite3_bind_int64(s, 1, id);
  return db_.step(s);
}

OSStatus KeychainTable::removeClass(Accessibility accessibility) {
  sqlite3_stmt* s = db_.statement("DELETE FROM items INDEXED BY itemsByClass WHERE accessibility = ?");
  if (s) sqlite3_bind_int(s, 1, static_cast<int>(accessibility));
  if (OSStatus status = db_.step(s)) return status;
  return db_.changes() > 0 ? errSecSuccess : errSecItemNotFound;
}

bool KeychainTable::holdsClass(Accessibility accessibility) {
  sqlite3_stmt* s = db_.statement("SELECT 1 FROM items INDEXED BY itemsByClass WHERE accessibility = ? LIMIT 1");
  if (!s) return false;
  sqlite3_bind_int(s, 1, static_cast<int>(accessibility));
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_ROW;
}

OSStatus KeychainTable::damage() const { return db_.damage(); }

// --- KeychainStore ---------------------------------------------------------------

namespace {

std::unique_ptr<KeychainDatabase> connect(Env& env, const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, envSqliteVfs());
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto database = std::make_unique<KeychainDatabase>(env, db);
  // Deleted items leave zeros behind, and nothing spills into temporary files.
  if (database->exec("PRAGMA temp_store = MEMORY; PRAGMA secure_delete = ON")) return nullptr;
  return database;
}

// The database made whole beside its place and then renamed into it, so that
// the place holds a complete database or nothing.
OSStatus create(Env& env, const fs::path& path) {
  const fs::path temporary = path.string() + ".new";
  (void)env.remove(temporary);  // leftovers of a build that did not finish
  (void)env.remove(temporary.string() + "-journal");
  {
    auto db = connect(env, temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return errSecIO;
    if (db->exec((std::string("BEGIN; ") + kSchema + " COMMIT;").c_str())) return errSecIO;
  }
  if (!env.rename(temporary, path) || !env.syncDirectory(path.parent_path())) return errSecIO;
  return errSecSuccess;
}

// Reads the whole database once: structure, and every row's checksum.
OSStatus verifyDatabase(KeychainDatabase& db) {
  sqlite3_stmt* check = db.statement("PRAGMA quick_check(1)");
  if (!check) return db.damage() ? errSecSuccess : errSecIO;
  const int rc = sqlite3_step(check);
  if (rc != SQLITE_ROW) return db.fail(rc) == errSecDecode ? errSecSuccess : errSecIO;
  const bool ok = columnText(check, 0) == "ok";
  sqlite3_reset(check);
  if (!ok) db.setDamage(errSecDecode);
  KeychainTable table(db);
  std::vector<KeychainRow> rows;
  return table.select({}, 0, rows);
}

}  // namespace

Mutex& KeychainStore::storeMutex() {
  static Mutex m;
  return m;
}

KeychainStore::KeychainStore(fs::path directory) : directory_(std::move(directory)) {}

KeychainStore::~KeychainStore() {
  MutexLock guard(storeMutex());
  db_.reset();
}

// Opens the database (made when missing), or keeps the open one while its
// file has not changed; moves a version-2 file in. The caller holds the locks.
OSStatus KeychainStore::prepare() {
  Env& env = unconfinedEnv();
  auto info = env.stat(databasePath());
  if (!info) {
    if (!info.error().isNotFound()) return errSecIO;
    db_.reset();
    if (OSStatus status = create(env, databasePath())) return status;
    info = env.stat(databasePath());
    if (!info) return errSecIO;
  }
  if (info->kind != FileKind::Regular) {
    db_.reset();
    return errSecIO;
  }
  if (db_ && db_->env() == &env && !db_->inDoubt()) {
    if (db_->seen().sameVersionAs(*info)) return errSecSuccess;
    if (OSStatus status = followCommit(env, *info); status != errSecDecode) return status;
  }

  db_.reset();
  OSStatus header = checkHeader(env, databasePath(), info->size);
  if (header == errSecIO) return errSecIO;
  // A journal left by a crash may hold what the file lacks: decided after
  // SQLite has rolled it back.
  if (header == errSecDecode && env.exists(databasePath().string() + "-journal")) header = errSecSuccess;
  if (header == errSecSuccess) {
    db_ = connect(env, databasePath(), SQLITE_OPEN_READWRITE);
    if (!db_ || verifyDatabase(*db_) != errSecSuccess) {
      db_.reset();
      return errSecIO;
    }
    auto now = env.stat(databasePath());
    header = now ? checkHeader(env, databasePath(), now->size) : errSecIO;
    if (header == errSecIO) {
      db_.reset();
      return errSecIO;
    }
  }
  if (header == errSecDecode) {
    db_ = std::make_unique<KeychainDatabase>(env, nullptr);
    db_->setDamage(errSecDecode);
  } else if (OSStatus status = moveLegacyFile(env)) {
    db_.reset();
    return status;
  }
  return remember(env);
}

// The same file, changed by another connection's commit: SQLite sees the
// change counter move and drops what it cached, and every row is checked as
// it is read, so the connection stays. Anything else (another file in its
// place, a change that did not come through SQLite, a store already found
// damaged) answers errSecDecode: open again and check the whole file.
OSStatus KeychainStore::followCommit(Env& env, const FileInfo& info) {
  const FileInfo& seen = db_->seen();
  if (!db_->open() || db_->damage() || seen.device != info.device || seen.inode != info.inode) return errSecDecode;
  std::uint32_t counter = 0;
  const OSStatus header = checkHeader(env, databasePath(), info.size, &counter);
  if (header != errSecSuccess) return header;
  if (counter == db_->seenCounter()) return errSecDecode;
  db_->seen() = info;
  db_->seenCounter() = counter;
  return errSecSuccess;
}

OSStatus KeychainStore::remember(Env& env) {
  auto info = env.stat(databasePath());
  if (!info) {
    db_.reset();
    return errSecIO;
  }
  if (!db_->seen().sameVersionAs(*info) || db_->seen().inode == 0) {
    std::uint32_t counter = 0;
    if (db_->open() && checkHeader(env, databasePath(), info->size, &counter) == errSecIO) {
      db_.reset();
      return errSecIO;
    }
    db_->seenCounter() = counter;
  }
  db_->seen() = *info;
  return errSecSuccess;
}

OSStatus KeychainStore::moveLegacyFile(Env& env) {
  SecretBytes bytes;
  switch (readSecretFile(env, legacyPath(), bytes)) {
    case errSecSuccess: break;
    case errSecItemNotFound: return errSecSuccess;
    default: return errSecIO;
  }
  const KeychainContents legacy = decodeKeychainItems(bytes);
  sqlite3_stmt* version = db_->statement("PRAGMA user_version");
  if (!version || sqlite3_step(version) != SQLITE_ROW) return errSecIO;
  const bool moved = sqlite3_column_int(version, 0) != 0;
  sqlite3_reset(version);
  if (!moved) {
    if (db_->damage()) return errSecSuccess;  // stays where it is until the database reads again
    if (db_->exec("BEGIN IMMEDIATE")) return errSecIO;
    KeychainTable table(*db_);
    for (const auto& item : legacy.items) {
      const OSStatus status = table.insert(item);
      if (status != errSecSuccess && status != errSecDuplicateItem) {
        db_->exec("ROLLBACK");
        return errSecIO;
      }
    }
    if (db_->exec("PRAGMA user_version = 1") || db_->exec("COMMIT")) {
      db_->exec("ROLLBACK");
      return errSecIO;
    }
  }
  // Moved: the old file goes (what did not read is kept aside). A failure
  // here is tried again at the next open; the mark keeps it from moving twice.
  if (legacy.damage) (void)env.rename(legacyPath(), legacyPath().string() + ".damaged");
  else (void)env.remove(legacyPath());
  return errSecSuccess;
}

OSStatus KeychainStore::run(bool writing, const std::function<OSStatus(KeychainTable&)>& work) {
  MutexLock guard(storeMutex());
  FolderLock lock(directory_);
  if (!lock.held()) return errSecIO;
  if (OSStatus status = prepare()) return status;
  if (writing && db_->damage()) return db_->damage();

  KeychainTable table(*db_);
  OSStatus result;
  if (!db_->open()) {
    result = work(table);
  } else {
    if (db_->exec(writing ? "BEGIN IMMEDIATE" : "BEGIN")) {
      db_.reset();
      return errSecIO;
    }
    result = work(table);
    const bool commit = writing && result == errSecSuccess && !db_->inDoubt();
    if (commit && db_->exec("COMMIT")) result = errSecIO;
    if (!commit || db_->inDoubt()) db_->exec("ROLLBACK");
    if (db_->inDoubt()) {
      db_.reset();
      return result ? result : errSecIO;
    }
  }
  if (remember(unconfinedEnv())) return errSecIO;
  return result;
}

OSStatus KeychainStore::read(const std::function<OSStatus(KeychainTable&)>& work) { return run(false, work); }

OSStatus KeychainStore::change(const std::function<OSStatus(KeychainTable&)>& work) { return run(true, work); }

KeychainContents KeychainStore::all() {
  KeychainContents contents;
  contents.damage = this->read([&](KeychainTable& table) {
    std::vector<KeychainRow> rows;
    if (OSStatus status = table.select({}, 0, rows)) return status;
    for (auto& row : rows) contents.items.push_back(std::move(row.item));
    return table.damage();
  });
  if (contents.damage == errSecIO) contents.items.clear();
  return contents;
}

}  // namespace pf::detail

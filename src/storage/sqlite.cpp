#include "storage/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "support/private_files.h"

namespace storage::sqlite {

// The writer lock of one database file; its holder is a thread.
struct FileWriters {
    std::mutex mutex;
    std::condition_variable free;
    bool busy = false;
    std::thread::id holder;
};

namespace {

std::string message_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : std::string(sqlite3_errstr(SQLITE_NOMEM)); }

// One lock per file for the life of the process, by the name SQLite resolved.
std::shared_ptr<FileWriters> writers_of(sqlite3* db) {
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name) return std::make_shared<FileWriters>();
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<FileWriters>, std::less<>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[name];
    if (!slot) slot = std::make_shared<FileWriters>();
    return slot;
}

// A write on a connection that holds a read snapshot must upgrade it, which
// fails at once (busy, with no wait) whenever another connection committed
// since the snapshot was taken: whether it works is a matter of timing. It is
// refused every time instead, so that the fault shows in every run, not only
// under contention; such work begins as a write (Transaction::Mode::immediate)
// or lets its reads end before it writes.
constexpr std::string_view WRITE_AFTER_READ = "读取后写入的操作须以写事务开始";

bool writes_after_read(sqlite3_stmt* stmt) {
    if (sqlite3_stmt_readonly(stmt)) return false;
    sqlite3* db = sqlite3_db_handle(stmt);
    // A read-only database refuses the write itself, with its own words.
    return sqlite3_txn_state(db, nullptr) == SQLITE_TXN_READ && sqlite3_db_readonly(db, "main") == 0;
}

// Steps one statement, taking the writer lock first when it writes.
int step_with_turn(sqlite3_stmt* stmt, WriterTurn& turn) {
    if (!sqlite3_stmt_readonly(stmt)) turn.take();
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) turn.end_if_idle(sqlite3_db_handle(stmt));
    return rc;
}

// SQLite opens a connection's WAL asking to create it, whether it is there or
// not, and every such open flushes the WAL's folder at the connection's first
// sync: with one connection per operation, every write paid a second device
// flush, for a folder entry already on disk. This file system opens a WAL
// that is there without creating it and flushes the folder of such a WAL once
// in the process: flushed after the file appeared, its entry stays on disk
// while the file lives. A WAL that is missing is opened as SQLite asks, so
// that its first sync flushes the folder as before.
namespace wal_folders {

// A file as the system knows it; its birth time tells a new file apart from
// one that had the same inode before (where the file system keeps none, a
// WAL has no identity and is flushed at every open, as SQLite does).
using Identity = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;

struct State {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    sqlite3_vfs vfs = *base;
    std::mutex mutex;
    std::set<Identity> flushed;
};

State& state();

std::optional<Identity> identity(const char* path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path, 0, STATX_INO | STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return std::nullopt;
    return Identity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
}

// As SQLite flushes a journal's folder: a failure is not an error.
void flush_folder_of(const char* path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fdatasync(fd);
    ::close(fd);
}

// A WAL whose identity cannot be read is flushed at every open.
void flush_once(const char* path) {
    State& s = state();
    auto file = identity(path);
    if (file) {
        std::lock_guard lock(s.mutex);
        if (s.flushed.contains(*file)) return;
    }
    flush_folder_of(path);
    if (!file) return;
    std::lock_guard lock(s.mutex);
    s.flushed.insert(*file);
}

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* base = state().base;
    if (name && (flags & SQLITE_OPEN_WAL) && (flags & SQLITE_OPEN_CREATE)) {
        int opened = 0;
        if (base->xOpen(base, name, file, flags & ~SQLITE_OPEN_CREATE, &opened) == SQLITE_OK) {
            // A WAL that was missing at SQLite's read-write try and that
            // another connection made before its read-only one comes back
            // read-only; opened as asked, it would have been made writable.
            if (!(opened & SQLITE_OPEN_READONLY) || (flags & SQLITE_OPEN_READONLY)) {
                if (out_flags) *out_flags = opened;
                flush_once(name);
                return SQLITE_OK;
            }
            file->pMethods->xClose(file);
        }
    }
    return base->xOpen(base, name, file, flags, out_flags);
}

int remove(sqlite3_vfs*, const char* name, int sync_folder) {
    State& s = state();
    auto gone = identity(name);
    int rc = s.base->xDelete(s.base, name, sync_folder);
    if (gone) {
        std::lock_guard lock(s.mutex);
        s.flushed.erase(*gone);
    }
    return rc;
}

State& state() {
    // Made once, before the process's first connection, and never freed: the
    // engine keeps the file system for as long as the process runs.
    static State* instance = [] {
        // Every fresh connection parses the whole schema, allocation by
        // allocation; without the engine's memory statistics none of those
        // takes its global lock. Refused, and without effect, when the
        // engine was already started.
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        auto* made = new State;
        made->vfs.pNext = nullptr;
        made->vfs.zName = "quorvan-wal-folders";
        made->vfs.xOpen = &open;
        made->vfs.xDelete = &remove;
        sqlite3_vfs_register(&made->vfs, 0);
        return made;
    }();
    return *instance;
}

} // namespace wal_folders

// The connections this process has open, by the file they hold, the files
// being read outside SQLite, and the files whose WAL stays as it is.
struct OpenFiles {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<FileIdentity, int> open;
    std::set<FileIdentity> reading;
    std::set<FileIdentity> wal_kept;
};

OpenFiles& open_files() {
    static OpenFiles instance;
    return instance;
}

// Counts the connection in once no raw read of its file is under way; a new
// connection takes no lock before its first statement, so it may be open
// while the read ends. Whether its file's WAL is kept.
bool count_in(const FileIdentity& file) {
    OpenFiles& files = open_files();
    std::unique_lock lock(files.mutex);
    files.changed.wait(lock, [&] { return !files.reading.contains(file); });
    ++files.open[file];
    return files.wal_kept.contains(file);
}

void count_out(const FileIdentity& file) {
    OpenFiles& files = open_files();
    {
        std::lock_guard lock(files.mutex);
        auto it = files.open.find(file);
        if (it != files.open.end() && --it->second == 0) files.open.erase(it);
    }
    files.changed.notify_all();
}

void hold_wal(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(db, 0);
}

} // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    bool born = st.stx_mask & STATX_BTIME;
    return FileIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, born ? st.stx_btime.tv_sec : 0,
                        born ? st.stx_btime.tv_nsec : 0};
}

bool with_no_connection(const std::filesystem::path& database, std::chrono::milliseconds wait,
                        const std::function<void()>& work) {
    auto file = identity_of(database);
    if (!file) {
        work();
        return true;
    }
    OpenFiles& files = open_files();
    {
        std::unique_lock lock(files.mutex);
        // One raw read at a time; new connections wait from here on, so that
        // those open can only close.
        if (!files.changed.wait_for(lock, wait, [&] { return !files.reading.contains(*file); })) return false;
        files.reading.insert(*file);
        if (!files.changed.wait_for(lock, wait, [&] { return !files.open.contains(*file); })) {
            files.reading.erase(*file);
            lock.unlock();
            files.changed.notify_all();
            return false;
        }
    }
    struct Done {
        OpenFiles& files;
        FileIdentity file;
        ~Done() {
            {
                std::lock_guard lock(files.mutex);
                files.reading.erase(file);
            }
            files.changed.notify_all();
        }
    } done{files, *file};
    work();
    return true;
}

void keep_wal_of(const std::filesystem::path& database) {
    auto file = identity_of(database);
    if (!file) return;
    std::lock_guard lock(open_files().mutex);
    open_files().wal_kept.insert(*file);
}

void WriterTurn::take() {
    if (held_) return;
    std::unique_lock lock(file_->mutex);
    if (file_->busy && file_->holder == std::this_thread::get_id()) return;
    file_->free.wait(lock, [&] { return !file_->busy; });
    file_->busy = true;
    file_->holder = std::this_thread::get_id();
    held_ = true;
}

void WriterTurn::end_if_idle(sqlite3* db) {
    if (!held_ || !sqlite3_get_autocommit(db)) return;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s)) return;
    release();
}

void WriterTurn::release() {
    if (!held_) return;
    {
        std::lock_guard lock(file_->mutex);
        file_->busy = false;
        file_->holder = {};
    }
    held_ = false;
    file_->free.notify_one();
}

std::expected<Database, std::string> Database::open(const std::filesystem::path& path, OpenMode mode,
                                                    int busy_timeout_ms) {
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::read_only_uri: flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI; break;
    }
    // SQLite gives its journals the database's mode: a new database is made
    // the user's alone before SQLite opens it.
    if (mode == OpenMode::read_write_create) {
        if (auto made = support::create_private_file(path); !made) return std::unexpected(made.error());
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, wal_folders::state().vfs.zName);
    if (rc != SQLITE_OK) {
        std::string message = db ? message_of(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(message));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    std::optional<FileIdentity> file;
    bool kept = false;
    if (const char* name = sqlite3_db_filename(db, "main"); name && *name) file = identity_of(name);
    if (file) kept = count_in(*file);
    if (kept) hold_wal(db);
    Database opened(db, std::make_unique<WriterTurn>(writers_of(db)), file);
    opened.wal_kept_ = kept;
    return opened;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), turn_(std::move(other.turn_)), file_(std::exchange(other.file_, {})),
      wal_kept_(other.wal_kept_) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        turn_ = std::move(other.turn_);
        file_ = std::exchange(other.file_, {});
        wal_kept_ = other.wal_kept_;
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    // A store found damaged while this connection was open keeps its WAL
    // all the same.
    if (db_ && file_ && !wal_kept_) {
        bool kept = false;
        {
            std::lock_guard lock(open_files().mutex);
            kept = open_files().wal_kept.contains(*file_);
        }
        if (kept) hold_wal(db_);
    }
    // Closing ends an open transaction: the lock goes after it.
    sqlite3_close_v2(std::exchange(db_, nullptr));
    if (turn_) turn_->release();
    if (file_) count_out(*std::exchange(file_, {}));
}

std::expected<void, std::string> Database::exec(std::string_view sql) {
    // Statement by statement, each with the writer lock when it writes.
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return std::unexpected(message_of(db_));
        }
        next = tail;
        if (!stmt) continue; // white space or a comment
        if (writes_after_read(stmt)) {
            sqlite3_finalize(stmt);
            return std::unexpected(std::string(WRITE_AFTER_READ));
        }
        int rc;
        while ((rc = step_with_turn(stmt, *turn_)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            std::string message = message_of(db_);
            sqlite3_finalize(stmt);
            turn_->end_if_idle(db_);
            return std::unexpected(std::move(message));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(message_of(db_));
    }
    return Statement(db_, stmt, turn_.get());
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::filesystem::path Database::filename() const {
    const char* name = sqlite3_db_filename(db_, "main");
    return name ? std::filesystem::path(name) : std::filesystem::path();
}

std::string Database::last_error() const { return message_of(db_); }

bool Database::last_error_is_busy() const {
    int code = sqlite3_extended_errcode(db_);
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || code == SQLITE_READONLY_RECOVERY ||
           code == SQLITE_READONLY_CANTINIT;
}

bool Database::last_error_is_corrupt() const {
    int primary = sqlite3_extended_errcode(db_) & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void Database::keep_wal_on_close(bool keep) {
    if (wal_kept_) return;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), turn_(other.turn_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        turn_ = other.turn_;
    }
    return *this;
}

Statement::~Statement() { finalize(); }

void Statement::finalize() {
    if (!stmt_) return;
    sqlite3_finalize(std::exchange(stmt_, nullptr));
    turn_->end_if_idle(db_);
}

std::expected<void, std::string> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return std::unexpected(message_of(db_));
    return {};
}

std::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, std::string> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

std::expected<void, std::string> Statement::bind(int index, std::string_view value) {
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, std::string> Statement::bind(int index, std::nullptr_t) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}

std::expected<bool, std::string> Statement::step() {
    if (!sqlite3_stmt_busy(stmt_) && writes_after_read(stmt_)) return std::unexpected(std::string(WRITE_AFTER_READ));
    switch (step_with_turn(stmt_, *turn_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return std::unexpected(message_of(db_));
    }
}

std::expected<void, std::string> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    turn_->end_if_idle(db_);
}

std::expected<int, std::string> Statement::column_index(std::string_view name) const {
    int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(stmt_, i);
        if (column && name == column) return i;
    }
    // The engine's wording for an unknown column: this layer's errors are its texts.
    return std::unexpected("no such column: " + std::string(name));
}

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

ColumnType Statement::column_type(int column) const { return static_cast<ColumnType>(sqlite3_column_type(stmt_, column)); }

bool Statement::is_null(int column) const { return column_type(column) == ColumnType::null; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
    return std::string(column_optional_view(column).value_or(std::string_view()));
}

std::optional<std::string_view> Statement::column_optional_view(int column) const {
    // The engine answers no text for NULL, and for a conversion that ran out
    // of memory, which only the column's type tells apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) return is_null(column) ? std::nullopt : std::optional<std::string_view>(std::string_view());
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    auto text = column_optional_view(column);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<double> Statement::column_optional_double(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_double(column);
}

std::expected<Transaction, std::string> Transaction::begin(Database& db, Mode mode) {
    if (mode == Mode::immediate) db.take_writer_turn();
    if (auto started = db.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !started) {
        db.end_writer_turn_if_idle();
        return std::unexpected(std::move(started.error()));
    }
    return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
    if (open_) (void)db_->exec("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
    if (auto done = db_->exec("COMMIT"); !done) {
        std::string message = std::move(done.error());
        // A failed COMMIT can leave the transaction open (SQLITE_BUSY); end it
        // here so the caller's connection is clean.
        if (!sqlite3_get_autocommit(db_->handle())) (void)db_->exec("ROLLBACK");
        open_ = false;
        return std::unexpected(std::move(message));
    }
    open_ = false;
    return {};
}

} // namespace storage::sqlite

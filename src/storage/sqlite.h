// A thin RAII layer over the SQLite C API: a connection, prepared statements
// and a transaction that rolls back unless committed. Errors are the engine's
// own message text; callers put it after their user-facing prefix. Every
// connection goes through the system's file system with one change: the
// folder of a WAL is flushed once per WAL file, not at every connection's
// first write.
//
// Threading: a Database and the Statements made from it belong to one thread
// at a time; the store opens one connection per operation and never shares it.
//
// Writers of this process take turns: every connection to a database file
// takes that file's writer lock before it writes (a writing statement
// outside a transaction for its run, a transaction from BEGIN IMMEDIATE or
// its first write until it ends), so our own writers never wait for each
// other in SQLite's busy wait. It is left with other processes, with the
// engine's short locks (a WAL's recovery by a connection of ours included)
// and with a checkpoint that waits for readers, ours among them.
// No wait helps a write on a connection that already holds a read snapshot:
// once another connection has committed, that snapshot can never become a
// writer. Such a write is refused (see Statement::step); work that reads and
// then writes begins as a write (Transaction::Mode::immediate) or ends its
// reads before it writes. A thread that already writes to the file through
// another connection does not wait for itself; the engine's busy wait
// decides then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace storage::sqlite {

// The storage class of a value in a result row (the engine's own numbering).
enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

enum class OpenMode {
    read_write,
    read_write_create,
    read_only,
    // Read-only; the path is a "file:" URI whose parameters SQLite honours.
    read_only_uri,
};

class Statement;
struct FileWriters;

// A file as the system knows it (device, inode and birth time, which tells
// a file from a later one given the same inode), whatever the path it is
// reached by.
using FileIdentity = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;
[[nodiscard]] std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// Closing any descriptor of a file drops every POSIX lock the process holds
// on it, SQLite's included: the store's own files (the database, its -wal and
// -shm) are read outside SQLite only through this. `work` runs once no
// connection of this process is open on `database`, waiting up to `wait` for
// those open to close; connections opened meanwhile wait until it returns.
// false, and `work` not run, when one stayed open.
[[nodiscard]] bool with_no_connection(const std::filesystem::path& database, std::chrono::milliseconds wait,
                                      const std::function<void()>& work);

// From now on, for the rest of the process, no connection of ours to
// `database` checkpoints its WAL, neither as it grows nor on close: a damaged
// store's WAL may hold the only copy of its newer pages.
void keep_wal_of(const std::filesystem::path& database);

// A connection's turn at its file's writer lock.
class WriterTurn {
public:
    explicit WriterTurn(std::shared_ptr<FileWriters> file) : file_(std::move(file)) {}
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
    ~WriterTurn() { release(); }

    // Waits for the lock unless this connection or this thread holds it.
    void take();
    // Gives the lock back once `db` has no transaction and no writing
    // statement under way.
    void end_if_idle(sqlite3* db);
    void release();

private:
    std::shared_ptr<FileWriters> file_;
    bool held_ = false;
};

class Database {
public:
    // Opens `path`; the connection waits up to `busy_timeout_ms` on a locked
    // database from the start (the store's maintenance connections use 5000).
    [[nodiscard]] static std::expected<Database, std::string> open(const std::filesystem::path& path, OpenMode mode,
                                                                   int busy_timeout_ms = 5000);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one or more statements that return no rows the caller needs.
    [[nodiscard]] std::expected<void, std::string> exec(std::string_view sql);
    [[nodiscard]] std::expected<Statement, std::string> prepare(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    [[nodiscard]] std::int64_t changes() const;
    // The file of the main database ("" for an in-memory database).
    [[nodiscard]] std::filesystem::path filename() const;
    [[nodiscard]] std::string last_error() const;
    // The last failure was a lock held elsewhere (busy or locked), or a WAL
    // that only another connection could make readable.
    [[nodiscard]] bool last_error_is_busy() const;
    // The last failure was a damaged file (or no database at all).
    [[nodiscard]] bool last_error_is_corrupt() const;
    // Closing this connection then never checkpoints the WAL into the main
    // file nor deletes it, even as the last connection: for files that must
    // stay exactly as their owner left them. false gives the usual close back.
    void keep_wal_on_close(bool keep = true);
    [[nodiscard]] sqlite3* handle() const { return db_; }

    // Takes the file's writer lock for a transaction about to write.
    void take_writer_turn() { turn_->take(); }
    void end_writer_turn_if_idle() { turn_->end_if_idle(db_); }

private:
    Database(sqlite3* db, std::unique_ptr<WriterTurn> turn, std::optional<FileIdentity> file)
        : db_(db), turn_(std::move(turn)), file_(file) {}
    void close();
    sqlite3* db_ = nullptr;
    std::unique_ptr<WriterTurn> turn_;
    // The main file, counted among the process's open connections to it.
    std::optional<FileIdentity> file_;
    bool wal_kept_ = false;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in "?1".
    [[nodiscard]] std::expected<void, std::string> bind(int index, std::int64_t value);
    [[nodiscard]] std::expected<void, std::string> bind(int index, int value) { return bind(index, std::int64_t{value}); }
    [[nodiscard]] std::expected<void, std::string> bind(int index, bool value) { return bind(index, std::int64_t{value}); }
    [[nodiscard]] std::expected<void, std::string> bind(int index, double value);
    [[nodiscard]] std::expected<void, std::string> bind(int index, std::string_view value);
    [[nodiscard]] std::expected<void, std::string> bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    [[nodiscard]] std::expected<void, std::string> bind(int index, const char* value) {
        return bind(index, std::string_view(value));
    }
    [[nodiscard]] std::expected<void, std::string> bind(int index, std::nullptr_t);
    template <class T> [[nodiscard]] std::expected<void, std::string> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds every argument in order, from parameter 1.
    template <class... Args> [[nodiscard]] std::expected<void, std::string> bind_all(const Args&... args) {
        std::expected<void, std::string> result;
        int index = 0;
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // true: a row is ready; false: the statement is done. A writing
    // statement is refused while its connection holds a read snapshot
    // without the write lock (an unfinished query, or a deferred
    // transaction that has only read so far).
    [[nodiscard]] std::expected<bool, std::string> step();
    // Steps to the end, for statements that return no rows.
    [[nodiscard]] std::expected<void, std::string> run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    // The index of the result column with this name.
    [[nodiscard]] std::expected<int, std::string> column_index(std::string_view name) const;
    [[nodiscard]] std::string column_name(int column) const;
    // How the current row stores the column; the column_* readers convert.
    [[nodiscard]] ColumnType column_type(int column) const;
    [[nodiscard]] bool is_null(int column) const;
    [[nodiscard]] std::int64_t column_int64(int column) const;
    [[nodiscard]] double column_double(int column) const;
    [[nodiscard]] std::string column_text(int column) const;
    // The column's text in place, none for NULL, valid until the next step,
    // reset or read of the same column in another form. One call into the
    // engine for a column that is there, where is_null and then the text
    // take two.
    [[nodiscard]] std::optional<std::string_view> column_optional_view(int column) const;
    [[nodiscard]] std::optional<std::string> column_optional_text(int column) const;
    [[nodiscard]] std::optional<double> column_optional_double(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, WriterTurn* turn) : db_(db), stmt_(stmt), turn_(turn) {}
    [[nodiscard]] std::expected<void, std::string> check_bind(int rc);
    void finalize();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    WriterTurn* turn_ = nullptr;
};

// Begun through begin(); rolled back when it goes out of scope without a
// successful commit().
class Transaction {
public:
    // deferred: locks as statements need them; for reads that must see one
    // snapshot, and for work whose first statement writes. immediate: takes
    // the write lock at once, waiting its turn; a transaction that reads
    // before it writes needs it, since a deferred one cannot wait for a lock
    // upgrade once another connection has committed meanwhile.
    enum class Mode { deferred, immediate };
    [[nodiscard]] static std::expected<Transaction, std::string> begin(Database& db, Mode mode = Mode::deferred);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // A failed commit rolls the transaction back before it answers.
    [[nodiscard]] std::expected<void, std::string> commit();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_;
    bool open_ = true;
};

} // namespace storage::sqlite

// A data folder of its own for each test: a FakeApp whose data folder is a
// fresh temporary folder, with the test-data variable cleared so that the
// folder rules under test are the ordinary ones.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "storage/sqlite.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace store_test {

class StoreTest : public ::testing::Test {
protected:
    // With the attachment files handed to the store, as the application's
    // setup does.
    StoreTest() : app_(temp_.path() / "com.quorvan.fesk") { screenshot_attachments::register_store_hooks(app_); }

    [[nodiscard]] std::filesystem::path data_dir() const { return temp_.path() / "com.quorvan.fesk"; }
    [[nodiscard]] std::filesystem::path database() const { return data_dir() / storage::DATABASE_FILE_NAME; }

    // A connection as the data operations get it; fails the test otherwise.
    storage::sqlite::Database open() {
        auto db = storage::open_current_database(app_);
        if (!db) ADD_FAILURE() << db.error();
        return std::move(*db);
    }

    // A fresh connection kept by the test until the next call.
    storage::sqlite::Database& connection() {
        kept_.reset();
        kept_.emplace(open());
        return *kept_;
    }

    // First column of the first row as text ("<null>" / "<none>").
    std::string scalar(const std::string& sql) {
        auto db = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write);
        if (!db) return "<open: " + db.error() + ">";
        return scalar(*db, sql);
    }
    static std::string scalar(storage::sqlite::Database& db, const std::string& sql) {
        auto query = db.prepare(sql);
        if (!query) return "<prepare: " + query.error() + ">";
        auto row = query->step();
        if (!row) return "<step: " + row.error() + ">";
        if (!*row) return "<none>";
        if (query->is_null(0)) return "<null>";
        return query->column_text(0);
    }
    void exec(const std::string& sql) {
        std::filesystem::create_directories(data_dir());
        auto db = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(db) << db.error();
        auto done = db->exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    static void write_text(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every file and folder under `root` (relative path → size and digest of
    // the content, "<dir>" for folders), leaving out SQLite's -wal and -shm
    // companions.
    static std::map<std::string, std::string> tree(const std::filesystem::path& root) {
        std::map<std::string, std::string> entries;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string name = it->path().lexically_relative(root).string();
            if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
            if (it->is_directory()) {
                entries[name] = "<dir>";
                continue;
            }
            std::string content = read_text(it->path());
            entries[name] =
                std::to_string(content.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(content));
        }
        return entries;
    }

    // A migrated database at `path` holding one project titled `marker`.
    static void make_database(const std::filesystem::path& path, const std::string& marker) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(storage::initialize_database_at(path));
        auto db = storage::sqlite::Database::open(path, storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("INSERT INTO components (id, kind, title) VALUES ('p', 'project', '" + marker + "')"));
    }

    // An attachment row of project 'p' in the database of `folder`, and its
    // file there unless `bytes` is empty.
    static void attach(const std::filesystem::path& folder, const std::string& id, const std::string& bytes) {
        auto db = storage::sqlite::Database::open(folder / storage::DATABASE_FILE_NAME,
                                                  storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(db);
        std::string relative = "截图附件/" + id + ".png";
        ASSERT_TRUE(db->exec("INSERT INTO screenshot_attachments (id, component_id, relative_path, file_name, width, "
                             "height, byte_size) VALUES ('" + id + "', 'p', '" + relative + "', 'x.png', 1, 1, 4)"));
        if (!bytes.empty()) write_text(folder / relative, bytes);
    }

    static std::string title_in(const std::filesystem::path& database) {
        auto db = storage::sqlite::Database::open(database, storage::sqlite::OpenMode::read_only);
        if (!db) return "<open: " + db.error() + ">";
        return scalar(*db, "SELECT title FROM components WHERE id = 'p'");
    }

    test_support::TempDir temp_;
    test_support::FakeApp app_;
    std::optional<storage::sqlite::Database> kept_;
};

} // namespace store_test

// A data folder of its own for each test: a FakeApp whose data folder is a
// fresh temporary folder, with the test-data variable cleared so that the
// folder rules under test are the ordinary ones.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_update/installing.h"
#include "storage/sqlite.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace store_test {

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : app_(temp_.path() / "com.quorvan.fesk") {
        app_update::INSTALLING.store(false);
    }
    ~StoreTest() override { app_update::INSTALLING.store(false); }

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

    test_support::TempDir temp_;
    test_support::FakeApp app_;
    std::optional<storage::sqlite::Database> kept_;
};

} // namespace store_test

// Starts the application as a user would (outside test mode, in a private
// HOME) and checks what can be seen from outside: the line with the management
// center's address, the main window, the database it created, the local
// site, and an orderly end on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

// One HTTP/1.1 request on a new connection; answers the whole reply.
std::string http_get(int port, const std::string& path, const std::string& extra_headers = "") {
    // The descriptor is closed on both ways out below. A refused connection gives an empty string,
    // which fails the caller's check of the status line.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // The reply is read until the peer closes, so the request asks for that with Connection:
    // close. On a connection kept open the loop below would wait on after the last byte.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          extra_headers + "Connection: close\r\n\r\n";
    [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), 0);
    std::string reply;
    char buffer[4096];
    // Zero means that the server has closed and a negative value is an error. Both end the loop,
    // and what came before is kept.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

// Answers the first column of the first row as text. A failed open or prepare, no row and an SQL
// NULL all give an empty string, so a comparison with an expected value fails without a crash.
std::string query_one(const std::filesystem::path& db, const char* sql) {
    sqlite3* handle = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            if (auto text = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(text);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return out;
}

// Looks up to 150 times with 100 ms between, so about 15 seconds plus the time xdotool takes. The
// name is anchored at both ends because other windows' titles begin with the same words.
bool main_window_visible() {
    for (int i = 0; i < 150; ++i) {
        if (!capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"}).empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

TEST(Smoke, StartsOnAFreshFolderServesItsSiteAndEndsInOrder) {
    test_support::TempDir home;
    Child app({QV_APP_EXECUTABLE}, e2e::private_session(home.path()));

    // The address line goes to standard error.
    std::smatch found;
    const std::regex address("管理中心本地服务：http://127\\.0\\.0\\.1:([0-9]+)/");
    int port = 0;
    for (int i = 0; i < 200 && !port; ++i) {
        // The match results point into this string, so it has a name and outlives the reading of
        // the port from the first group.
        std::string err = app.error_text();
        if (std::regex_search(err, found, address)) port = std::stoi(found[1]);
        else std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(port, 0) << app.error_text();
    ASSERT_TRUE(main_window_visible()) << app.error_text();

    auto data = e2e::data_folder(home.path());
    auto db = data / "quorvan-fesk.sqlite3";
    // The version is an integer in SQL, but query_one reads it as text, hence the comparison with
    // a string.
    EXPECT_EQ(query_one(db, "SELECT MAX(version) FROM schema_migrations"), "7");
    EXPECT_EQ(query_one(db, "SELECT kind FROM components WHERE id = 'daily-default'"), "daily");
    EXPECT_TRUE(std::filesystem::exists(data / "vael" / "site-config.json"));

    std::string page = http_get(port, "/");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);
    EXPECT_NE(page.find("<!doctype html>"), std::string::npos);
    // The API wants the per-launch secret, which only management windows get.
    std::string api = http_get(port, "/api/health");
    EXPECT_TRUE(api.starts_with("HTTP/1.1 403")) << api.substr(0, 200);

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}

TEST(Smoke, WithoutADisplayTheStartFailsWithItsOwnMessageAndStatus101) {
    test_support::TempDir home;
    // Copied before the variable is removed, since the pointer from getenv need not stay valid
    // after that. It is put back as soon as the child is created, so that later tests in this
    // process still find the display.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    Child app({QV_APP_EXECUTABLE}, e2e::private_session(home.path()));
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(app.wait_exit(15s), 101);
    EXPECT_TRUE(app.error_text().starts_with("启动Nimbrett待办桌面端失败: cannot open display")) << app.error_text();
}

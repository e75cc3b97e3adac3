// The whole native road of an update on the fake shell, with everything
// else real: the feed and a signed package from a loopback HTTPS server, a
// store with a task and an attachment, a bundle laid out as installed. The
// settings window checks, downloads and installs; a widget saves; the last
// detail window closes; the bundle is replaced and a restart is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatch.h"
#include "app/reply.h"
#include "app_update/handshake.h"
#include "app_update/install.h"
#include "app_update/status.h"
#include "app_update/updater.h"
#include "context/build_settings.h"
#include "data/data.h"
#include "floating/exit.h"
#include "screenshot/png.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/text_file.h"
#include "support/update_package.h"
#include "support/uuid.h"

namespace {

namespace fs = std::filesystem;
using namespace app_update;
using nlohmann::json;
using test_support::https::Body;
using test_support::https::Reply;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The install command is accepted from this window, while "main" gets an error for the same
// command, so every step the settings page would take is sent under this label.
constexpr const char* SETTINGS = "vael-detail-settings-1";
// Feed address, package address, server name and the client's connection mapping are all built
// from this one value, so they can't drift apart.
const std::string HOST(context::build::UPDATE_HOST);
const std::string NEWER = "0.3.0";
const std::string NEW_PROGRAM = "#!/bin/sh\necho 0.3.0\n";

using test_support::read_text;
using test_support::write_text;

class UpdateFlow : public ::testing::Test {
protected:
    // The order matters: the data folder has to exist before the store is initialised, and the
    // store before fill_store opens it. The server comes before the updater service, which takes
    // its connection mapping and CA file from it.
    void SetUp() override {
        // The test never calls install_after_close itself. It relies on this registration to lead
        // from the closing of the last detail window into the install.
        register_exit_continuation(app);
        screenshot_attachments::register_store_hooks(app);
        app.set_test_data_dir(data());
        fs::create_directories(data());
        ASSERT_TRUE(storage::initialize(app));
        fill_store();
        write_text(data() / "floating.json", "{\"dock\": \"right\"}");

        // The old plist carries no version at all, so the version string found after the install
        // can only have come from the new bundle.
        write_text(bundle() / "Contents" / "Info.plist", "<plist version=\"1.0\"><dict/></plist>");
        write_text(bundle() / "Contents" / "MacOS" / "quorvan_fesk", "#!/bin/sh\necho old\n");
        // Points the installer at the bundle in the temporary folder instead of at the running
        // test program.
        install_system(app).executable = [this] {
            return std::expected<fs::path, std::string>(bundle() / "Contents" / "MacOS" / "quorvan_fesk");
        };

        // The same bytes are signed for the feed and served as the package, so the signature
        // matches. Shared ownership lets the server's handler keep them after SetUp returns.
        auto bytes = std::make_shared<const Bytes>(test_support::update_package(NEWER, NEW_PROGRAM));
        std::string feed = json{{"version", NEWER}, {"notes", "新功能"}, {"url", "https://" + HOST + "/p.tar.gz"},
                                {"signature", signer.sign(*bytes)}}
                               .dump();
        fs::create_directories(temp.path() / "tls");
        server = std::make_unique<test_support::https::Server>(
            temp.path() / "tls",
            [feed, bytes](const std::string& path) {
                // Paths other than the feed and the package get a 404, so a wrongly built address
                // fails the check or the download instead of receiving usable data.
                if (path == context::build::UPDATE_ENDPOINT_PATH) return Reply{200, {}, feed};
                if (path != "/p.tar.gz") return Reply{404, {}, ""};
                // The length is passed explicitly because a compressed package can contain zero
                // bytes, at which a plain C string would end.
                return Reply{200, {}, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())};
            },
            std::vector<std::string>{HOST});
        app.manage(std::make_shared<UpdateState>());
        // The signer's own key replaces the built-in one, and the transport connects HOST to the
        // loopback server and accepts its CA. The address in the feed can therefore look like a
        // real one, without a port.
        app.manage(std::make_shared<UpdaterService>(
            UpdaterService{signer.key(), Transport{{server->connect_to(HOST)}, server->ca_file()}}));
        app.add_window(SETTINGS);
        // The one widget of this flow. The install has to ask it to save, and waits for its
        // answer.
        app.add_window("main");
    }
    void TearDown() override {
        // The flow leaves an exit intent of install behind. TearDown runs before the fixture's
        // members are destroyed, so the app is still there to be reset.
        floating::exit_pending(app) = floating::ExitIntent::none;
    }
    // Leaves one task row, and one attachment whose row and file agree, under the same project id.
    // The PNG bytes and relative path are kept in members, so the test can compare the live file
    // and its backup copy with them.
    void fill_store() {
        auto db = storage::open_current_database(app);
        ASSERT_TRUE(db);
        std::string list = data::create_project_record(*db)->id;
        auto task = db->prepare("INSERT INTO tasks (id, component_id, content, sort_order) VALUES ('t1', ?1, '写周报', 0)");
        // The && chain stops at the first failure, so a statement that could not be prepared is
        // neither bound nor run.
        ASSERT_TRUE(task && task->bind_all(list) && task->run());
        // A single pixel, which matches the width 1 and height 1 written to the attachment row
        // below.
        screenshot::Pixels pixel{{1, 1, 4, 8}, {255, 0, 0, 255}};
        png = screenshot::encode_png(pixel).value();
        std::string id = support::new_uuid();
        relative = "截图附件/" + id + ".png";
        write_text(data() / relative, png);
        auto row = db->prepare("INSERT INTO screenshot_attachments (id, component_id, relative_path, file_name, "
                                  "width, height, byte_size) VALUES (?1, ?2, ?3, 'x.png', 1, 1, ?4)");
        ASSERT_TRUE(row && row->bind_all(id, list, relative, std::int64_t(png.size())) && row->run());
    }
    // Returns as soon as the command is dispatched. The expectation covers the dispatch alone;
    // success or failure arrives later in the reply, which the caller and the request share so
    // that a late answer still has somewhere to go.
    std::shared_ptr<app_test::Reply> send(const std::string& window, const std::string& command,
                                          json args = json::object()) {
        auto reply = std::make_shared<app_test::Reply>();
        EXPECT_TRUE(run::dispatch_command(app, app_test::request(command, std::move(args), reply, window)));
        return reply;
    }
    // Runs the main loop until the reply is in, for up to 20 s because the flow includes real
    // downloads. A command that succeeds without a result yields JSON null, which is why callers
    // compare with nullptr.
    json answer(const std::shared_ptr<app_test::Reply>& reply) {
        EXPECT_TRUE(app.pump_until([&] { return reply->answered(); }, 20s));
        // A failed EXPECT does not end the function, so the unanswered case has to be caught
        // before the value is read.
        if (!reply->answered()) return "unanswered";
        return reply->ok ? reply->value : json("error: " + reply->value.get<std::string>());
    }
    json call(const std::string& command) { return answer(send(SETTINGS, command)); }

    fs::path data() const { return temp.path() / "data"; }
    fs::path bundle() const { return temp.path() / "apps" / "Nimbrett待办.app"; }

    // Declared first and so destroyed last: the folder outlives the app and the server that work
    // in it.
    test_support::TempDir temp;
    test_support::FakeApp app;
    test_support::MinisignSigner signer;
    std::unique_ptr<test_support::https::Server> server;
    std::string png, relative;
};

TEST_F(UpdateFlow, CheckDownloadSaveCloseInstallAndRestart) {
    auto checked = call("app_update_check");
    ASSERT_EQ(call("app_update_status")["phase"], "available") << checked;
    EXPECT_EQ(call("app_update_download"), nullptr);
    ASSERT_EQ(call("app_update_status")["phase"], "ready") << call("app_update_status");

    // Sent without waiting. The command is answered once the widgets have replied, so waiting here
    // would block before the test could give main's reply.
    auto install = send(SETTINGS, "app_update_install");
    ASSERT_TRUE(app.pump_until([&] { return !app.events_named("app-update-prepare").empty(); }));
    std::string ticket = app.events_named("app-update-prepare")[0].payload.get<std::string>();
    // A null error means "saved". The ticket from the event has to come back unchanged, since it
    // ties the reply to this handshake.
    EXPECT_EQ(answer(send("main", "app_update_guard_reply", {{"ticket", ticket}, {"error", nullptr}})), nullptr);
    EXPECT_EQ(answer(install), nullptr);
    // Runs what the install queued for the main thread, so the exit request has taken effect
    // before the phase and the window are checked.
    app.drain_main();
    EXPECT_EQ(call("app_update_status")["phase"], "awaiting-save");
    EXPECT_TRUE(app.fake_window(SETTINGS)->closed) << "the settings window was asked to close";

    // The "closed" mark only records that closing was asked for. Destroying the window plays the
    // part of it really going away, and the next call reports that no detail window is left.
    app.destroy_window(SETTINGS);
    floating::emit_detail_state(app);
    // Already set before the loop is pumped again: the flag goes up at once, and the backup and
    // swap follow.
    EXPECT_TRUE(storage::update_installing(app).load());
    ASSERT_TRUE(app.pump_until([&] { return app.restarts == 1; }, 20s)) << app.events().back().text;
    // No background work may still be running when the files are read below.
    app.wait_idle();

    EXPECT_EQ(read_text(bundle() / "Contents" / "MacOS" / "quorvan_fesk"), NEW_PROGRAM);
    EXPECT_NE(read_text(bundle() / "Contents" / "Info.plist").find("<string>0.3.0</string>"), std::string::npos);
    EXPECT_EQ(read_text(data() / relative), png) << "the data stay where they are";

    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(data() / "updates" / "backups")) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    const fs::path& backup = backups[0];
    // In the backup the attachment keeps its relative path, the settings file moves below a folder
    // of its own, and the old bundle is kept whole under its name.
    EXPECT_TRUE(fs::is_regular_file(backup / "quorvan-fesk.sqlite3"));
    EXPECT_EQ(read_text(backup / relative), png);
    EXPECT_EQ(read_text(backup / "配置" / "floating.json"), "{\"dock\": \"right\"}");
    EXPECT_EQ(read_text(backup / "Nimbrett待办.app" / "Contents" / "MacOS" / "quorvan_fesk"), "#!/bin/sh\necho old\n");
    // The record holds what is needed to find the way back: both versions and the folder of the
    // backup.
    auto record = json::parse(read_text(data() / "updates" / "pending.json"));
    EXPECT_EQ(record["toVersion"], NEWER);
    EXPECT_EQ(record["fromVersion"], std::string(context::build::VERSION));
    EXPECT_EQ(record["backupPath"], backup.string());
}

} // namespace

// A later start's hand-over to the running instance, against a bus daemon of
// the test's own and an instance made as the toolkit makes it (GApplication):
// what arrives, the answers that keep the start going, and the session bus
// addresses it finds.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../shell_gtk/child.h"
#include "shell/builder.h"
#include "support/env_var.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using test_support::EnvVar;

// A session bus daemon listening on a socket file (`socket`) and on an
// abstract name, for the whole test program: the toolkit connects to the
// session bus once per process.
struct Bus {
    Bus() {
        std::ofstream(folder.path() / "bus.conf")
            << "<busconfig><type>session</type>"
            << "<listen>unix:path=" << socket() << "</listen>"
            << "<listen>unix:abstract=" << abstract << "</listen>"
            << "<auth>EXTERNAL</auth>"
            // The policy of a desktop's session bus.
            << "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
            << "<allow eavesdrop='true'/><allow own='*'/></policy>"
            << "</busconfig>";
        daemon.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                                "--config-file=" + (folder.path() / "bus.conf").string()},
                       std::map<std::string, std::string>{});
        // It prints its address once it listens.
        address = daemon->wait_prefix("unix:", 10s).value_or("");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket()).c_str(), 1);
    }
    [[nodiscard]] std::string socket() const { return (folder.path() / "bus").string(); }

    test_support::TempDir folder;
    std::string abstract = "qv-hand-over-" + std::to_string(::getpid());
    std::optional<shell_test::Child> daemon;
    std::string address;
};

Bus& bus() {
    static Bus instance;
    return instance;
}

// What the instance got with a command line.
struct Received {
    std::vector<std::string> arguments;
    std::string cwd;
    std::optional<std::string> startup_id, activation_token;
};

std::optional<std::string> platform_string(GApplicationCommandLine* line, const char* key) {
    GVariant* data = g_application_command_line_get_platform_data(line);
    if (!data) return std::nullopt;
    const char* value = nullptr;
    std::optional<std::string> found;
    if (g_variant_lookup(data, key, "&s", &value)) found = value;
    g_variant_unref(data);
    return found;
}

// A running instance: a GApplication owning `id`, answering each command
// line with `status`, on a thread of its own, since the hand-over blocks the
// test's thread until it answers.
class Instance {
public:
    Instance(std::string id, int status) : status_(status) {
        thread_ = std::thread([this, id] {
            context_ = g_main_context_new();
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
            g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), this);
            GError* error = nullptr;
            bool primary = g_application_register(app, nullptr, &error) && !g_application_get_is_remote(app);
            {
                std::lock_guard lock(mutex_);
                failure_ = primary ? "" : error ? error->message : "another instance holds the name";
                started_ = true;
            }
            changed_.notify_all();
            if (error) g_error_free(error);
            if (primary) g_main_loop_run(loop_);
            g_object_unref(app);
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~Instance() {
        // Run by the loop itself: a quit before the loop runs would be lost.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    [[nodiscard]] std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    [[nodiscard]] std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
        auto* self = static_cast<Instance*>(data);
        Received got;
        gint argc = 0;
        gchar** argv = g_application_command_line_get_arguments(line, &argc);
        got.arguments.assign(argv, argv + argc);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(line);
        got.cwd = cwd ? cwd : "";
        got.startup_id = platform_string(line, "desktop-startup-id");
        got.activation_token = platform_string(line, "activation-token");
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(std::move(got));
        return self->status_;
    }

    int status_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::string failure_;
    std::vector<Received> received_;
};

std::optional<int> hand_over(const char* id, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return shell::hand_over_to_running_instance(id, static_cast<int>(args.size()), argv.data());
}

TEST(HandOver, TheRunningInstanceGetsEveryArgumentTheFolderAndTheDesktopsIds) {
    ASSERT_FALSE(bus().address.empty()) << bus().daemon->error_text();
    Instance instance("test.qv.HandOver", 0);
    ASSERT_EQ(instance.failure(), "");
    test_support::TempDir folder;
    std::string was = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    std::vector<std::string> args{"/opt/quorvan_fesk", "--shortcut=widgets", "two words", "", "便签 ü", "-x=1;2"};
    {
        EnvVar startup("DESKTOP_STARTUP_ID", "keys-7_TIME4242");
        EnvVar token("XDG_ACTIVATION_TOKEN", "token:0f1e");
        EXPECT_EQ(hand_over("test.qv.HandOver", args), 0);
    }
    {
        // Ids that are not text the bus may carry stay behind; the arguments go.
        EnvVar startup("DESKTOP_STARTUP_ID", "\xff\xfe");
        EnvVar token("XDG_ACTIVATION_TOKEN", nullptr);
        EXPECT_EQ(hand_over("test.qv.HandOver", {"/opt/quorvan_fesk"}), 0);
    }
    std::filesystem::current_path(was);
    auto received = instance.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].arguments, args);
    EXPECT_EQ(received[0].cwd, folder.path().string());
    EXPECT_EQ(received[0].startup_id, "keys-7_TIME4242");
    EXPECT_EQ(received[0].activation_token, "token:0f1e");
    EXPECT_EQ(received[1].arguments, std::vector<std::string>{"/opt/quorvan_fesk"});
    EXPECT_EQ(received[1].startup_id, std::nullopt);
    EXPECT_EQ(received[1].activation_token, std::nullopt);
}

// Nothing, so that the start goes on: at once when no instance owns the
// name (the call may not start one), and when the one there refuses.
TEST(HandOver, NoInstanceOrOneThatRefusesLeavesTheStartToGoOn) {
    ASSERT_FALSE(bus().address.empty()) << bus().daemon->error_text();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hand_over("test.qv.NobodyRuns", {"/opt/quorvan_fesk"}), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    Instance refusing("test.qv.Refusing", 3);
    ASSERT_EQ(refusing.failure(), "");
    EXPECT_EQ(hand_over("test.qv.Refusing", {"/opt/quorvan_fesk", "--shortcut=capture"}), std::nullopt);
    EXPECT_EQ(refusing.received().size(), 1u);
}

TEST(HandOver, FindsTheSessionBusAtEachAddressFormTheSessionGives) {
    ASSERT_FALSE(bus().address.empty()) << bus().daemon->error_text();
    Instance instance("test.qv.Addresses", 0);
    ASSERT_EQ(instance.failure(), "");
    std::string escaped;
    for (char c : bus().socket()) escaped += c == '/' ? std::string("%2f") : std::string(1, c);
    struct Case {
        const char* name;
        std::optional<std::string> address, runtime_dir;
        bool reached;
    };
    const Case cases[] = {
        {"socket file", "unix:path=" + bus().socket(), std::nullopt, true},
        {"escaped, with the bus's id", "unix:path=" + escaped + ",guid=0123456789abcdef0123456789abcdef", std::nullopt,
         true},
        {"abstract name", "unix:abstract=" + bus().abstract, std::nullopt, true},
        {"after one it cannot use", "tcp:host=localhost,port=1;unix:path=" + bus().socket(), std::nullopt, true},
        {"the runtime folder's bus", std::nullopt, bus().folder.path().string(), true},
        {"only a network address", "tcp:host=localhost,port=1", std::nullopt, false},
        {"a socket that is not there", "unix:path=" + bus().socket() + "-gone", std::nullopt, false},
        {"neither", std::nullopt, std::nullopt, false},
    };
    std::size_t reached = 0;
    for (const Case& c : cases) {
        EnvVar address("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr);
        EnvVar runtime("XDG_RUNTIME_DIR", c.runtime_dir ? c.runtime_dir->c_str() : nullptr);
        EXPECT_EQ(hand_over("test.qv.Addresses", {"/opt/quorvan_fesk", c.name}), c.reached ? std::optional(0) : std::nullopt)
            << c.name;
        if (c.reached) ++reached;
        EXPECT_EQ(instance.received().size(), reached) << c.name;
    }
}

} // namespace

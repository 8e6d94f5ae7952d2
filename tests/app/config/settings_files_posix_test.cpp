// The settings files against the real binary where POSIX puts other kinds of file: pipes and
// device nodes where a settings file belongs, and temporary files left by killed writers.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/config/inventory_commands.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

bool is_pipe(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

// Commands that read the inventory at its default place, with a pipe there: refused at once.
TEST(InventoryFifo, DefaultPlaceIsRefusedNotWaitedOn) {
    TempDir config, work;
    make_fifo(config / "printers.toml");
    write_file(work / "input.bin", "A\n");
    RunOptions options;
    options.config_dir = config.path();
    options.timeout = 20s;
    const std::string path = (config / "printers.toml").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"printers", "list"}, "error: could not read printer configuration " + path + ": not a regular file\n"},
        {{"print", (work / "input.bin").string()},
         "error: could not read printer configuration " + path + ": not a regular file\n"},
        {add_network({}), "error: could not read printer configuration " + path + ": not a regular file\n"},
    };
    for (const auto& [args, err] : cases) {
        auto r = run_kestrove(args, options);
        EXPECT_FALSE(r.timed_out) << args[0];
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_THAT(r.err, HasSubstr(err)) << args[0];
        EXPECT_TRUE(is_pipe(config / "printers.toml"));
    }
}

// A pipe the user names, with nothing writing to it: refused at once as at the default place.
TEST(InventoryFifo, ExplicitPipeIsRefusedNotWaitedOn) {
    TempDir dir;
    const fs::path fifo = dir / "inventory.pipe";
    make_fifo(fifo);
    write_file(dir / "input.bin", "A\n");
    const std::string err = "error: could not read printer configuration " + fifo.string() + ": not a regular file\n";
    const std::vector<std::string> cases[] = {
        {"printers", "list", "--config", fifo.string()},
        {"print", (dir / "input.bin").string(), "--config", fifo.string()},
        {"printers", "add", "front", "--transport", "network", "--host", "10.0.0.5", "--config", fifo.string(),
         "--non-interactive"},
    };
    RunOptions options;
    options.timeout = 20s;
    for (const auto& args : cases) {
        auto r = run_kestrove(args, options);
        EXPECT_FALSE(r.timed_out) << args[0] << " " << args[1];
        EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1];
        EXPECT_THAT(r.err, HasSubstr(err)) << args[0] << " " << args[1];
        EXPECT_TRUE(is_pipe(fifo));
    }
}

// The usage-data setting behind a pipe: read as no decision at once, and the pipe left alone.
TEST(TelemetryFifo, IsNotWaitedOn) {
    TempDir config;
    make_fifo(config / "telemetry.toml");
    RunOptions options;
    options.config_dir = config.path();
    options.timeout = 20s;
    options.env = {{"DO_NOT_TRACK", std::nullopt}, {"KESTROVE_TELEMETRY", std::nullopt}};
    auto r = run_kestrove({"telemetry", "status"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Usage data: undecided\n"));
    EXPECT_TRUE(is_pipe(config / "telemetry.toml"));
}

TEST(InventoryFifo, ServeNeverWaitsOnIt) {
    TempDir dir;
    make_fifo(dir / "printers.toml");
    ServeProcess server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    // More requests than the server has worker threads.
    for (int round = 0; round < 20; ++round) {
        auto list = http_request(server.port, http::verb::get, "/api/printers/list");
        EXPECT_EQ(list.status, 500) << list.body;
        auto add = http_request(server.port, http::verb::post, "/api/printers/add", json,
                                R"({"name":"front","connection":{"type":"network","host":"10.0.0.5","port":9100}})");
        EXPECT_GE(add.status, 400) << add.body;
        auto print = http_request(server.port, http::verb::post, "/api/print?printer=front",
                                  {{"Content-Type", "application/octet-stream"}}, "A\n");
        EXPECT_GE(print.status, 400) << print.body;
    }
    EXPECT_EQ(http_request(server.port, http::verb::get, "/api/status").status, 200);
    EXPECT_TRUE(is_pipe(dir / "printers.toml"));
}

// The atomic replacement puts a regular file in place of a regular file, a link or nothing;
// a pipe or a device node at the target is left as it is.
TEST(InventoryReplace, OnlyRegularFilesAreReplaced) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.toml";
    make_fifo(fifo);
    RunOptions options;
    options.timeout = 20s;
    auto r = run_kestrove(add_network(fifo), options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: could not read printer configuration " + fifo.string() + ": not a regular file\n");
    EXPECT_TRUE(is_pipe(fifo));

    // A link is replaced by the new file, as before.
    write_file(dir / "real.toml", "");
    fs::create_symlink(dir / "real.toml", dir / "link.toml");
    auto linked = run_kestrove(add_network(dir / "link.toml"));
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_EQ(read_file(dir / "link.toml"), kFront);
}

TEST(InventoryReplace, DeviceNodeIsLeftAsItIs) {
    TempDir dir;
    const fs::path node = dir / "null.toml";
    // The same device as /dev/null, made here so that nothing outside the test is at stake.
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot create a device node here (" << std::strerror(errno) << ")";
    auto r = run_kestrove(add_network(node));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: could not read printer configuration " + node.string() + ": not a regular file\n");
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(node)));
}

// A process id that is certainly not running: a child that has already been reaped.
long dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(InventoryTemporaries, ThoseOfDeadWritersGoAtTheNextAdd) {
    TempDir dir, outside;
    const std::string dead = std::to_string(dead_pid());
    const std::string alive = std::to_string(::getpid());
    const std::vector<std::string> removed = {".printers.toml." + dead + ".0.tmp", ".printers.toml." + dead + ".17.tmp"};
    const std::vector<std::string> kept = {
        ".printers.toml." + alive + ".0.tmp",  // its writer still runs
        ".printers.toml." + dead + ".x.tmp",   ".printers.toml.0" + dead + ".1.tmp", ".printers.toml." + dead + ".tmp",
        ".printers.toml." + dead + ".1.tmp~", ".other.toml." + dead + ".0.tmp",      "printers.toml." + dead + ".0.tmp",
    };
    for (const auto& name : removed) write_file(dir / name, "partial");
    for (const auto& name : kept) write_file(dir / name, "partial");
    // A link of the pattern is neither followed nor removed.
    write_file(outside / "precious", "keep");
    const std::string link = ".printers.toml." + dead + ".2.tmp";
    fs::create_symlink(outside / "precious", dir / link);
    fs::create_directory(dir / (".printers.toml." + dead + ".3.tmp"));

    auto r = run_kestrove(add_network(dir / "printers.toml"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(read_file(outside / "precious"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / (".printers.toml." + dead + ".3.tmp")));
}

}  // namespace
}  // namespace kestrove::testing

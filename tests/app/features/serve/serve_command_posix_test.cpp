// `serve` opening the browser through a stand-in xdg-open on PATH: a failing opener is reported
// as one that cannot be started is, and the opener is reaped without serve waiting.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// Children of `pid`, zombies included, read from /proc.
int child_count(int pid) {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) ++count;
    }
    ::closedir(proc);
    return count;
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    while (std::filesystem::file_size(path, ec) == 0 || ec) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool wait_for_no_children(int pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (child_count(pid) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A stand-in xdg-open in `dir`/bin that writes the URL it is given to `dir`/opened and exits
// with `status`; the options put it first on PATH.
PtyOptions with_stand_in_opener(const TempDir& dir, int status) {
    const auto bin = dir / "bin";
    std::filesystem::create_directory(bin);
    write_file(bin / "xdg-open",
               "#!/bin/sh\necho \"$1\" > '" + (dir / "opened").string() + "'\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    PtyOptions options;
    options.env = {"PATH=" + bin.string() + ":/usr/bin:/bin"};
    return options;
}

TEST(ServeBrowser, OpenerThatFailsIsWarnedAboutAndReaped) {
    struct Case {
        const char* name;
        int exit_status;
        bool warned;
    };
    for (const Case& c : {Case{"opener exits 3", 3, true}, Case{"opener succeeds", 0, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto marker = dir / "opened";
        PtyProcess serve({"serve", "--web-listen", "0"}, with_stand_in_opener(dir, c.exit_status));
        ASSERT_TRUE(serve.wait_for("http://127.0.0.1:", 30s)) << serve.output();
        const auto url_at = serve.output().find("http://127.0.0.1:");
        ASSERT_TRUE(serve.wait_for("/", 10s, url_at + 17)) << serve.output();
        const std::string url = serve.output().substr(url_at, serve.output().find('/', url_at + 17) + 1 - url_at);
        if (c.warned) {
            EXPECT_TRUE(serve.wait_for("warning: could not open the browser (xdg-open exited with status 3); open " +
                                           url + " manually\n",
                                       20s))
                << serve.output();
        }
        // The opener ran with the address, ended, and serve is left with no zombie.
        ASSERT_TRUE(wait_for_file(marker, 20s));
        EXPECT_EQ(read_file(marker), url + "\n");
        EXPECT_TRUE(wait_for_no_children(serve.pid(), 20s));
        if (!c.warned) {
            EXPECT_EQ(serve.output().find("could not open the browser"), std::string::npos) << serve.output();
        }
        serve.type("\x03");
        EXPECT_EQ(serve.wait_exit(20s), 0) << serve.output();
    }
}

// Listening on every address, serve opens the loopback one: the wildcard is no address to
// connect to (Windows refuses it), and the page the browser asks for there is served.
TEST(ServeBrowser, AWildcardListenOpensTheLoopbackAddress) {
    TempDir dir;
    PtyProcess serve({"serve", "--web-listen", "0.0.0.0:0"}, with_stand_in_opener(dir, 0));
    ASSERT_TRUE(serve.wait_for("Press Ctrl+C to stop.", 30s)) << serve.output();
    const std::string& banner = serve.output();
    const std::string bound = "Web app:           http://0.0.0.0:";
    const auto at = banner.find(bound);
    ASSERT_NE(at, std::string::npos) << banner;
    const auto port_at = at + bound.size();
    const std::string port = banner.substr(port_at, banner.find('/', port_at) - port_at);
    const std::string url = "http://127.0.0.1:" + port + "/";
    EXPECT_NE(banner.find("Open in a browser: " + url + "\n"), std::string::npos) << banner;
    ASSERT_TRUE(wait_for_file(dir / "opened", 20s));
    EXPECT_EQ(read_file(dir / "opened"), url + "\n");
    // The browser's request, with the URL's own Host, gets the app.
    const auto page = http_get(static_cast<std::uint16_t>(std::stoi(port)), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.header("content-type").find("text/html"), std::string::npos);
    serve.type("\x03");
    EXPECT_EQ(serve.wait_exit(20s), 0) << serve.output();
}

}  // namespace
}  // namespace kestrove::testing

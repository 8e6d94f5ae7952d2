// `printers add` at a real terminal (tmux): its questions, answered through the real binary.
#include <gtest/gtest.h>

#include "tests/app/features/printers/add/add_args.h"
#include "tests/support/discovery_listeners.h"
#include "tests/support/tmux_session.h"

namespace kestrove::testing {
namespace {

// Held as a base listed before TmuxSession, because bases are built in order: the directory must
// exist before the session's constructor arguments are computed from it, and it is destroyed only
// after the session. A plain member would be built too late.
struct InventoryDir {
    TempDir inventory_dir;
};

// `printers add` at a terminal, with its inventory file already holding `inventory` when given.
class AddAtATerminal : private InventoryDir, public TmuxSession {
public:
    // Standard output goes to a file, apart from the screen, so a test can check the two
    // separately.
    explicit AddAtATerminal(const std::vector<std::string>& rest, const std::string& inventory = "")
        : TmuxSession(add_in(inventory_dir, rest, inventory), {.columns = 160, .stdout_to_file = true}) {}
    std::filesystem::path config() const { return inventory_dir / "printers.toml"; }

private:
    // Static, with the directory passed in, since it runs while the bases are still being
    // initialised.
    static std::vector<std::string> add_in(const TempDir& dir, const std::vector<std::string>& rest,
                                           const std::string& inventory) {
        // An empty inventory leaves the file absent, not empty, so a test can tell whether the
        // command created it.
        if (!inventory.empty()) write_file(dir / "printers.toml", inventory);
        return add(dir, rest);
    }
};

// Each step waits for its question to appear before sending keys, so no answer is typed ahead of
// its prompt.
TEST(PrintersAddAtATerminal, NetworkWizard) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    AddAtATerminal session({});
    ASSERT_TRUE(session.wait_screen("Transport")) << session.screen();
    EXPECT_NE(session.screen().find("> usb"), std::string::npos) << session.screen();
    // The cursor starts on usb, so one Down reaches network.
    session.keys("Down Enter");
    ASSERT_TRUE(session.wait_screen("? Transport network")) << session.screen();
    ASSERT_TRUE(session.wait_screen("Network host")) << session.screen();
    session.type("10.0.0.7");
    session.keys("Enter");
    ASSERT_TRUE(session.wait_screen("Network port")) << session.screen();
    session.type("0");
    session.keys("Enter");
    // The two refusals are worded differently, 0 here and 70000 below, so the second wait cannot
    // be met by the first message still on the screen.
    ASSERT_TRUE(session.wait_screen("Port must be between 1 and 65535")) << session.screen();
    // A refused answer stays in the field: one BSpace removes the "0", and five remove "70000",
    // leaving it empty so that Enter takes 9100.
    session.keys("BSpace");
    session.type("70000");
    session.keys("Enter");
    ASSERT_TRUE(session.wait_screen("Enter a port between 1 and 65535")) << session.screen();
    for (int i = 0; i < 5; ++i) session.keys("BSpace");
    session.keys("Enter");  // the default
    ASSERT_TRUE(session.wait_screen("Printer name")) << session.screen();
    session.type("desk");
    session.keys("Enter");
    ASSERT_TRUE(session.wait_screen("Printer profile")) << session.screen();
    EXPECT_NE(session.screen().find("> No profile"), std::string::npos) << session.screen();
    // Typing narrows the list until the match is under the cursor; the inventory then stores
    // TM-T88V, not the label shown.
    session.type("tm-t88v");
    ASSERT_TRUE(session.wait_screen("> Epson \u00B7 TM-T88V")) << session.screen();
    session.keys("Enter");
    EXPECT_EQ(session.wait_exit(), 0) << session.screen();
    EXPECT_TRUE(session.wait_screen("Printer: desk")) << session.screen();
    // The questions and the closing summary reach the screen without going through standard
    // output.
    EXPECT_EQ(session.out(), "");
    const std::string stored = read_file(session.config());
    EXPECT_EQ(stored, network_table("desk", "10.0.0.7", "9100", "TM-T88V"));
}

TEST(PrintersAddAtATerminal, TakenNameIsAskedAgainAndAllGivenAsksNothing) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    {
        AddAtATerminal session({"front", "--transport", "network", "--host", "10.0.0.1", "--port", "9100"});
        EXPECT_EQ(session.wait_exit(), 0) << session.screen();
        EXPECT_EQ(read_file(session.config()), network_table("front", "10.0.0.1", "9100"));
    }
    // The name is already in the inventory and every other value is given, so the name is the one
    // question left.
    AddAtATerminal session({"front", "--transport", "network", "--host", "10.0.0.2", "--port", "9101", "--profile", "p"},
                           "[front]\ntransport = \"network\"\nhost = \"10.0.0.1\"\nport = 9100\n");
    ASSERT_TRUE(session.wait_screen("Error: printer \"front\" is already configured. Choose another printer name."))
        << session.screen();
    ASSERT_TRUE(session.wait_screen("Printer name")) << session.screen();
    session.type("Front");  // letter case makes another name
    session.keys("Enter");
    EXPECT_EQ(session.wait_exit(), 0) << session.screen();
    EXPECT_NE(read_file(session.config()).find("[Front]"), std::string::npos);
}

TEST(PrintersAddAtATerminal, EscapeAtAQuestion) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    AddAtATerminal session({});
    ASSERT_TRUE(session.wait_screen("Transport")) << session.screen();
    session.keys("Escape");
    EXPECT_EQ(session.wait_exit(), 1) << session.screen();
    EXPECT_TRUE(session.wait_screen("error: could not read printer information: Operation was canceled by the user"))
        << session.screen();
    // Cancelling at the first question must not leave an inventory file behind.
    EXPECT_FALSE(std::filesystem::exists(session.config()));
}

TEST(PrintersAddAtATerminal, DiscoverSeveralAsksWhichOne) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    LoopbackListener first("127.0.0.5");
    LoopbackListener second("127.0.0.6", first.port());
    const auto port = std::to_string(first.port());
    AddAtATerminal session({"pick", "--discover", "--subnet", "127.0.0.4/30", "--port", port, "--profile", "p"});
    ASSERT_TRUE(session.wait_screen("Network printer")) << session.screen();
    session.keys("Down Enter");
    EXPECT_EQ(session.wait_exit(), 0) << session.screen();
    EXPECT_EQ(read_file(session.config()), network_table("pick", "127.0.0.6", port, "p"));
}

}  // namespace
}  // namespace kestrove::testing

// The render command through the real binary where only POSIX can show it: standard streams
// closed or a terminal through /bin/sh, an endless device as input, and the symbols of the
// stream fixtures read back by the Linux decoders.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app/features/render/render_command.h"
#include "tests/render/barcode/symbol_oracle.h"
#include "tests/render/qr_decode.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

TEST_F(RenderCommand, EndlessHexadecimalInputStopsAtTheTextLimit) {
    // An endless hexadecimal text stops at four text bytes per stream byte.
    const ProcessResult endless = run({"/dev/zero", "--format", "hex"});
    EXPECT_EQ(endless.exit_code, 1);
    EXPECT_EQ(endless.err, "error: could not read ESC/POS input /dev/zero: hexadecimal text is longer than 67108864 bytes\n");

}

// Runs the binary through /bin/sh so that its standard output can be closed or be a terminal.
int run_shell(const std::string& command) {
    TempDir config;
    const std::string env = fmt::format(
        "DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR='{}' KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:{}/i/v0/e/ ",
        config.path().string(), testing::closed_loopback_port());
    const int status = std::system(("cd / && " + env + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RenderCommand, ClosedStandardOutputIsAnError) {
    write_file(dir_ / "receipt.bin", kReceipt);
    const std::string err = path("err.txt");
    const int code = run_shell(fmt::format("'{}' render '{}' >&- 2>'{}' </dev/null", testing::kestrove_binary(),
                                           path("receipt.bin"), err));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(read_file(err), "error: could not write PNG output to stdout: Bad file descriptor (os error 9)\n");
}

TEST_F(RenderCommand, UnreadableStandardInputIsReadStdin) {
    // A directory opens for reading and fails on the first read.
    const std::string err = path("err.txt");
    const int code = run_shell(fmt::format("'{}' render - <'{}' >/dev/null 2>'{}'", testing::kestrove_binary(),
                                           dir_.path().string(), err));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(read_file(err), "error: could not read ESC/POS input from stdin: Is a directory (os error 21)\n");
}

TEST_F(RenderCommand, RefusesToWriteToATerminal) {
    write_file(dir_ / "receipt.bin", kReceipt);
    // script(1) gives the command a pseudo-terminal; its transcript goes to a file.
    const std::string transcript = path("typescript");
    const int code = run_shell(fmt::format("script -qec \"'{}' render '{}'\" '{}' </dev/null >/dev/null",
                                           testing::kestrove_binary(), path("receipt.bin"), transcript));
    EXPECT_EQ(code, 1);
    const std::string text = read_file(transcript);
    EXPECT_NE(text.find("error: refusing to write binary PNG data to an interactive terminal"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("PNG\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrove

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;

TEST(StreamFixtures, QrSymbolDecodes) {
    TempDir dir;
    const fs::path sheet = render_fixture("qr.hex", dir);
    const std::string png = read_file(sheet);
    const auto decoded = render::testing::decode_qr_png({png.begin(), png.end()});
    ASSERT_TRUE(decoded) << "no QR symbol found in " << sheet;
    EXPECT_EQ(std::string(decoded->bytes.begin(), decoded->bytes.end()), "kestrove QR fixture 01");
    EXPECT_EQ(decoded->ec_level, "M");
}

TEST(StreamFixtures, Code128BarcodeDecodes) {
    TempDir dir;
    const fs::path sheet = render_fixture("barcode.hex", dir);
    EXPECT_EQ(zbar_data(sheet), "KESTROVE-128");
}

}  // namespace
}  // namespace kestrove::testing

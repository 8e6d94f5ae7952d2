// The render command through the real binary where only POSIX can show it: standard streams
// closed or a terminal through /bin/sh, an endless device as input, and the symbols of the
// stream fixtures read back by the Linux decoders.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A GS v 0 picture of noise: about 680 KB of PNG at scale 1, anti-aliased.
std::string noise_picture() {
    constexpr int kRows = 4000;
    std::string stream = "\x1b@\x1dv0\x00"s + static_cast<char>(72) + '\0' + static_cast<char>(kRows & 0xff) +
                         static_cast<char>(kRows >> 8);
    std::uint32_t state = 3;
    for (int i = 0; i < 72 * kRows; ++i) {
        state = state * 1664525u + 1013904223u;
        stream += static_cast<char>(state >> 24);
    }
    return stream + "end\n";
}

// Output that cannot be written whole (the file size limit, a full device, a full file system)
// is the write error naming the output, with no partial file left at the target or beside it,
// and no manifest in an output directory.
TEST_F(RenderCommand, OutputThatCannotBeWrittenWholeLeavesNoPartialFile) {
    write_file(dir_ / "noise.bin", noise_picture());
    const std::string input = path("noise.bin");
    struct Case {
        std::string limit;  // the command the program runs under
        std::string output;
        std::string err;
        std::string left;  // what the run leaves beside the input
    };
    // A file size limit (RLIMIT_FSIZE) of 100 KB.
    const std::string limited = "prlimit --fsize=102400";
    const std::vector<Case> cases = {
        {limited, "-o '" + path("out.png") + "'",
         "Profile: REFERENCE\nerror: could not write PNG output " + path("out.png") + ": File too large (os error 27)\n",
         ""},
        {limited, "--output-dir '" + path("out") + "'",
         "Profile: REFERENCE\nerror: could not write PNG output " + (fs::path(path("out")) / "sheet-001.png").string() +
             ": File too large (os error 27)\n",
         "out/"},
        {"", "-o /dev/full",
         "Profile: REFERENCE\nerror: could not write PNG output /dev/full: No space left on device (os error 28)\n", ""},
    };
    for (const auto& c : cases) {
        const std::string err = path("err.txt");
        const int code = run_shell(fmt::format("{} '{}' render '{}' {} 2>'{}' </dev/null >/dev/null", c.limit,
                                               testing::kestrove_binary(), input, c.output, err));
        EXPECT_EQ(code, 1) << c.output;
        EXPECT_EQ(read_file(err), c.err);
        fs::remove(err);
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
            if (entry.path().filename() != "noise.bin")
                left += fs::relative(entry.path(), dir_.path()).generic_string() + (entry.is_directory() ? "/" : "");
        EXPECT_EQ(left, c.left) << c.output;
        fs::remove_all(dir_ / "out");
    }
}

// A file system that fills up while a sheet is written: the error, and nothing left on it.
TEST_F(RenderCommand, AFullFileSystemKeepsNoPartialSheet) {
    if (run_shell("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs a user and mount namespace";
    write_file(dir_ / "noise.bin", noise_picture());
    fs::create_directories(dir_ / "small");
    const std::string small = path("small");
    const std::string err = path("err.txt"), left = path("left.txt");
    // The listing is made inside the namespace: the file system goes with it. The exit status is
    // escaped for the inner shell.
    const std::string script = fmt::format(
        "mount -t tmpfs -o size=256k tmpfs '{0}' && {{ '{1}' render '{2}' -o '{0}/x.png' 2>'{3}' </dev/null; echo \\$? "
        ">'{4}'; ls -A '{0}' >>'{4}'; }}",
        small, testing::kestrove_binary(), path("noise.bin"), err, left);
    run_shell("unshare -rm sh -c \"" + script + "\"");
    EXPECT_EQ(read_file(err), "Profile: REFERENCE\nerror: could not write PNG output " + small +
                                  "/x.png: No space left on device (os error 28)\n");
    EXPECT_EQ(read_file(left), "1\n");
}

// The output file takes the place of the file it replaces as writing over it did: a link still
// names the file it named, which gets the PNG, and the file keeps its permission bits. A link to
// standard output writes there, as a device does.
TEST_F(RenderCommand, AReplacedOutputKeepsItsLinkAndItsPermissions) {
    write_file(dir_ / "receipt.bin", kReceipt);
    ASSERT_EQ(run({"receipt.bin", "-o", "plain.png"}).exit_code, 0);
    const ProcessResult through = run({"receipt.bin", "-o", "/proc/self/fd/1"});
    EXPECT_EQ(through.exit_code, 0) << through.err;
    EXPECT_TRUE(through.out == read_file(dir_ / "plain.png"));
    write_file(dir_ / "longer.png", std::string(100000, 'x'));
    fs::create_symlink("longer.png", dir_ / "to-longer.png");
    ASSERT_EQ(run({"receipt.bin", "-o", "to-longer.png"}).exit_code, 0);
    EXPECT_TRUE(read_file(dir_ / "longer.png") == read_file(dir_ / "plain.png"));
    fs::create_directories(dir_ / "real");
    write_file(dir_ / "real" / "target.png", "old");
    fs::permissions(dir_ / "real" / "target.png", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/target.png", dir_ / "link.png");

    const ProcessResult r = run({"receipt.bin", "-o", "link.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_TRUE(read_file(dir_ / "real" / "target.png") == read_file(dir_ / "plain.png"));
    EXPECT_EQ(fs::status(dir_ / "real" / "target.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(dir_ / "to-longer.png"));

    // The same for a sheet of an output directory.
    fs::create_directories(dir_ / "out");
    fs::create_symlink("../longer.png", dir_ / "out" / "sheet-001.png");
    write_file(dir_ / "longer.png", "old");
    ASSERT_EQ(run({"receipt.bin", "--output-dir", "out"}).exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "out" / "sheet-001.png"));
    EXPECT_TRUE(read_file(dir_ / "longer.png") == read_file(dir_ / "plain.png"));
}

// The temporary files of a render killed halfway (its process gone) go at the next render of
// the same output; those of a running one, and other names, stay.
TEST_F(RenderCommand, TemporariesOfKilledRendersGoAtTheNextRender) {
    write_file(dir_ / "receipt.bin", kReceipt);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
    fs::create_directories(dir_ / "out");
    const std::vector<std::string> stale = {".x.png." + dead + ".0.tmp", "out/.sheet-001.png." + dead + ".0.tmp"};
    const std::vector<std::string> kept = {".x.png." + alive + ".0.tmp", ".y.png." + dead + ".0.tmp"};
    for (const auto& name : stale) write_file(dir_ / name, "partial");
    for (const auto& name : kept) write_file(dir_ / name, "partial");
    ASSERT_EQ(run({"receipt.bin", "-o", "x.png"}).exit_code, 0);
    ASSERT_EQ(run({"receipt.bin", "--output-dir", "out"}).exit_code, 0);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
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

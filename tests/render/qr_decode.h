/*
 * The image goes into a temporary directory, a child process reads it with its standard output
 * sent to a second file there, and the parent parses that text once the child has ended. A failed
 * spawn, a timeout and a report without a Bytes line give the same empty result; the exit status
 * plays no part.
 */
#pragma once
// Decodes the QR symbol of a PNG with the zxing-cpp command-line reader (a test oracle only).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

extern char** environ;

namespace kestrove::render::testing {

struct DecodedQr {
    std::vector<std::uint8_t> bytes;
    std::string ec_level;  // "L", "M", "Q" or "H"
};

// Runs ZXingReader on the PNG; nothing when it finds no QR code. Bounded to 30 s.
inline std::optional<DecodedQr> decode_qr_png(const std::vector<std::uint8_t>& png) {
    kestrove::testing::TempDir dir;
    const std::string image = (dir / "sheet.png").string(), out = (dir / "out.txt").string();
    kestrove::testing::write_file(image, std::string(png.begin(), png.end()));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"ZXingReader", "-format", "QRCode", image};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn returns;
    // the null pointer ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ZXingReader", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::nullopt;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // waitpid with WNOHANG gives 0 while the child runs. After the kill, the blocking waitpid
    // collects the child so that no zombie stays behind.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::istringstream text(kestrove::testing::read_file(out));
    DecodedQr decoded;
    bool found = false;
    for (std::string line; std::getline(text, line);) {
        // rfind from position 0 tests for a prefix. "Bytes: 41 0A" yields 0x41 and 0x0A.
        if (line.rfind("Bytes:", 0) == 0) {
            std::istringstream hex(line.substr(6));
            for (std::string h; hex >> h;) decoded.bytes.push_back(static_cast<std::uint8_t>(std::stoul(h, nullptr, 16)));
            found = true;
        } else if (line.rfind("EC Level:", 0) == 0) {
            std::istringstream level(line.substr(9));
            level >> decoded.ec_level;
        }
    }
    if (!found) return std::nullopt;
    return decoded;
}

}  // namespace kestrove::render::testing

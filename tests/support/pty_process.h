#pragma once
// Black-box runs of the real kestrove binary on a pseudo-terminal: by default the terminal is
// its controlling terminal and its standard input, output and error; any of the three can be
// redirected to a file or closed instead. Output post-processing is off, so the bytes read
// are the bytes written. The environment is as in process.h (no usage data, a fresh
// configuration directory, a closed telemetry endpoint), with PATH=/usr/bin:/bin and
// TERM=xterm, plus the variables given.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace kestrove::testing {

// One standard stream of the child.
struct PtyStream {
    enum class Kind { Terminal, File, Closed } kind = Kind::Terminal;
    std::string path;  // File: opened with `flags`
    int flags = 0;
    static PtyStream terminal() { return {}; }
    static PtyStream file(std::string path, int flags) { return {Kind::File, std::move(path), flags}; }
    static PtyStream closed() { return {Kind::Closed, {}, 0}; }
};

struct PtyOptions {
    PtyStream in, out, err;
    // "NAME=value" entries; one with the name of a default replaces it.
    std::vector<std::string> env;
    // False: the terminal is opened without becoming the controlling terminal, so the child
    // has no console device (/dev/tty) although its streams are terminals.
    bool controlling_terminal = true;
};

class PtyProcess {
public:
    explicit PtyProcess(std::vector<std::string> args, PtyOptions options = {});
    ~PtyProcess();  // kills the child by its pid if it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    int pid() const { return pid_; }
    // Reads until `needle` is in the output after `from`; false after `timeout`.
    bool wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0);
    // Bytes typed at the terminal.
    void type(std::string_view keys);
    void signal(int signal_number);
    // The exit status (128 + the signal for a signalled end) after reading everything; -1
    // when the child does not end within `timeout`.
    int wait_exit(std::chrono::milliseconds timeout);
    const std::string& output() const { return output_; }

private:
    bool read_some(std::chrono::milliseconds timeout);
    TempDir config_;
    int master_ = -1;
    int pid_ = -1;
    bool reaped_ = false;
    std::string output_;
};

}  // namespace kestrove::testing

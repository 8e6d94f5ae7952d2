#pragma once
// Black-box helpers: run the real kestrove binary with a controlled environment.
// By default every run gets DO_NOT_TRACK=1, a fresh temporary KESTROVE_CONFIG_DIR,
// KESTROVE_TELEMETRY_ENDPOINT on a closed loopback port and stdin from /dev/null (NUL on Windows).
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

#ifdef _WIN32
// Windows has no SIGKILL: ChildProcess::signal ends the child with TerminateProcess for it.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#endif

namespace kestrove::testing {

#ifdef _WIN32
using NativeHandle = void*;             // HANDLE
using SocketHandle = unsigned long long;  // SOCKET
#else
using NativeHandle = int;
using SocketHandle = int;
#endif

// Sets (value) or removes (nullopt) a variable of this test program's own environment.
void set_env(const std::string& name, const std::optional<std::string>& value);

// Every member has an initializer, so that a designated initializer may leave any of them out
// (g++ 12 warns about one without).
struct RunOptions {
    // Bytes fed to standard input; nullopt means /dev/null.
    std::optional<std::string> stdin_data{};
    // Variables to set (value) or remove (nullopt), applied after the defaults.
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
    // KESTROVE_CONFIG_DIR; empty means a fresh temporary directory per run.
    std::filesystem::path config_dir{};
    std::filesystem::path working_dir{};
    std::chrono::milliseconds timeout{60000};
    // The child's soft limit on open descriptors (RLIMIT_NOFILE); unset keeps the test's own.
    // Windows has no such limit: there it is ignored.
    std::optional<std::uint64_t> open_files_limit{};
    // Standard output is a pipe whose reader is gone before the child starts: every write to it
    // fails as one to a closed pipe does, and nothing is read from it.
    bool stdout_closed = false;
    // POSIX only (ignored elsewhere): a command that starts the program, which follows it with
    // its arguments (a namespace of its own, say); it must exec the program, keeping the pid.
    std::vector<std::string> launcher{};
    // Windows only (ignored elsewhere): the child's standard input, output and error are named
    // pipes called as a terminal emulator of the MSYS kind (mintty) calls its pty pipes.
    bool terminal_emulator_pipes = false;
    // Windows only (ignored elsewhere): the child runs on this process's console rather than on
    // one of its own, so it shares the console's code page and screen; with `output_to_console`
    // its standard output and error are that screen, and nothing of them is read.
    bool share_console = false;
    bool output_to_console = false;
};

struct ProcessResult {
    int exit_code = -1;   // exit status, or 128 + signal number
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A command line the program refuses: the arguments after the command, the exit code and what
// it says on stderr (the whole text, or how it starts, as the test checks).
struct RefusedArguments {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
};

std::string kestrove_binary();

// A running child with pipes on stdout and stderr (and stdin when asked).
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const RunOptions& options,
                 bool keep_stdin_open = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void write_stdin(std::string_view bytes);
    void close_stdin();
    // Signals the child while it has not been reaped; afterwards does nothing. On Windows
    // SIGINT is a Ctrl+C on the child's own console, any other signal ends it by TerminateProcess
    // with the exit code 128 + signo.
    void signal(int signo);
    // Reads until `needle` appears in stderr (or stdout with from_stdout); false on timeout or exit.
    bool wait_for_stderr(const std::string& needle, std::chrono::milliseconds timeout);
    bool wait_for_stdout(const std::string& needle, std::chrono::milliseconds timeout);
    // Collects the rest of the output and the exit status; kills the child after `timeout`.
    ProcessResult wait(std::chrono::milliseconds timeout);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    bool pump(std::chrono::milliseconds timeout);
    int pid_ = -1;
#ifdef _WIN32
    // Threads read the pipes into `output_`; pump() moves what came into out_ and err_.
    struct Output;
    std::shared_ptr<Output> output_;
    NativeHandle process_ = nullptr;
    NativeHandle in_fd_ = nullptr;
#else
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
#endif
    std::string out_, err_;
    std::optional<TempDir> config_;
    bool reaped_ = false;
    int status_ = 0;
};

ProcessResult run_kestrove(const std::vector<std::string>& args, const RunOptions& options = {});

// A TCP port on 127.0.0.1 that refuses connections for the whole run: held bound, never
// listened on, so no other socket is given it. One port for every caller; nothing may listen on it.
int closed_loopback_port();

// A listening TCP socket on 127.0.0.1 with a free port (written to `port`); a positive
// `receive_buffer` sets SO_RCVBUF before listening. Returns the descriptor (close-on-exec; on
// Windows a socket no child inherits).
SocketHandle open_loopback_listener(std::uint16_t& port, int receive_buffer = 0);
void close_listener(SocketHandle listener);
// Makes a socket the test accepted close-on-exec (on Windows not inheritable), as its listener is.
void keep_from_children(SocketHandle socket);

}  // namespace kestrove::testing

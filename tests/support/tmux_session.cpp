/*
 * Runs kestrove from a generated shell script in a detached tmux session, then works through short
 * tmux commands and files in dir_. Keys go in by send-keys and the screen comes back from
 * capture-pane, while the exit status, terminal settings and redirected output are read from
 * files. Those files are complete only once kestrove has ended, so wait_exit() belongs before
 * out() and terminal_restored().
 */
#include "tests/support/tmux_session.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// Polls `done` until it holds or `timeout` has passed; tmux tells nobody when a pane changes.
template <typename Done>
bool poll_until(std::chrono::milliseconds timeout, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so even a zero timeout checks once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

TmuxSession::TmuxSession(const std::vector<std::string>& args, TmuxOptions options) : options_(std::move(options)) {
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"DO_NOT_TRACK", "1"},
        {"KESTROVE_CONFIG_DIR", (dir_ / "config").string()},
        {"KESTROVE_TELEMETRY_ENDPOINT", "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/i/v0/e/"},
    };
    for (const auto& entry : options_.env) {
        // A default left in the list would defeat a removal, since env(1) would unset the variable
        // and then assign it again.
        std::erase_if(env, [&](const auto& e) { return e.first == entry.first; });
        env.push_back(entry);
    }
    // env(1) takes its -u options before the first assignment.
    std::string command = "env";
    for (const auto& [name, value] : env)
        if (!value) command.append(" -u ").append(shell_quote(name));
    for (const auto& [name, value] : env)
        if (value) command.append(" ").append(shell_quote(name + "=" + *value));
    command.append(" ").append(shell_quote(kestrove_binary()));
    for (const auto& arg : args) command.append(" ").append(shell_quote(arg));
    if (options_.stdout_to_file) command.append(" > ").append(shell_quote((dir_ / "out").string()));

    const std::string script = (dir_ / "run.sh").string();
    // The status is saved before the second stty overwrites $?, and rc is written last, so once it
    // can be read the settings file is already there. The temporary stream closes at the end of
    // this statement, before tmux starts the script.
    std::ofstream(script) << "stty -g > " << shell_quote((dir_ / "stty-before").string()) << "\n"
                          << command << "\nrc=$?\n"
                          << "stty -g > " << shell_quote((dir_ / "stty-after").string()) << "\n"
                          << "echo $rc > " << shell_quote((dir_ / "rc").string()) << "\nsleep 60\n";
    // Quoted twice: the inner layer is for the shell tmux starts, the outer for the one behind
    // std::system.
    tmux("new-session -d -x " + std::to_string(options_.columns) + " -y " + std::to_string(options_.rows) + " " +
         shell_quote("sh " + shell_quote(script)));
}

TmuxSession::~TmuxSession() {
    // The pane's shell leads its own process group: ending that by its id ends kestrove with it,
    // whatever state the run is in. A pane that has ended is gone from the list.
    const std::string pane = output_of(tmux_command("list-panes -F '#{pane_pid}'"));
    // Empty output gives 0, and kill with 0 would signal the test's own process group; -1 would
    // reach every process it may signal.
    if (const int pid = std::atoi(pane.c_str()); pid > 1) ::kill(-pid, SIGKILL);
    tmux("kill-server");
}

bool TmuxSession::available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

void TmuxSession::keys(const std::string& keys) { tmux("send-keys " + keys); }

void TmuxSession::type(const std::string& text) { tmux("send-keys -l " + shell_quote(text)); }

std::string TmuxSession::screen() {
    return output_of(tmux_command(std::string("capture-pane -p") + (options_.with_history ? " -J -S -200" : "")));
}

bool TmuxSession::wait_screen(const std::string& needle, std::chrono::milliseconds timeout) {
    return poll_until(timeout, [&] { return screen().find(needle) != std::string::npos; });
}

int TmuxSession::wait_exit(std::chrono::milliseconds timeout) {
    int rc = -1;
    poll_until(timeout, [&] {
        std::ifstream in(dir_ / "rc");
        int read = -1;
        // The shell creates the file before echo fills it, so an empty one means polling again.
        if (!(in >> read)) return false;
        rc = read;
        return true;
    });
    return rc;
}

std::string TmuxSession::out() const { return read_file(dir_ / "out"); }

bool TmuxSession::terminal_restored() const {
    const std::string before = read_file(dir_ / "stty-before");
    // Two empty snapshots would otherwise compare equal and pass as restored.
    return !before.empty() && before == read_file(dir_ / "stty-after");
}

// A private server on a socket of the session's own, which reads no configuration file.
std::string TmuxSession::tmux_command(const std::string& args) const {
    return "tmux -S " + shell_quote((dir_ / "tmux.sock").string()) + " -f /dev/null " + args + " 2>/dev/null";
}

void TmuxSession::tmux(const std::string& args) { (void)std::system((tmux_command(args) + " >/dev/null").c_str()); }

}  // namespace kestrove::testing

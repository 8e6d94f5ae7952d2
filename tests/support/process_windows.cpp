// The black-box harness on Windows: kestrove.exe started by CreateProcessW with pipes on its
// standard handles, read by one thread each.
#include "tests/support/process.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/child_environment.h"
#include "tests/support/startup_info_windows.h"

namespace kestrove::testing {

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " failed: error " + std::to_string(GetLastError()));
}

// One argument as the C run time's command-line parser reads it back: quoted when it holds a
// blank or a quote (or is empty), backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') { ++it; ++backslashes; }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

struct Winsock {
    Winsock() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
};

void start_winsock() { static Winsock winsock; }

// A bound loopback socket; `listen_backlog` > 0 listens as well.
SOCKET loopback_socket(std::uint16_t& port, int receive_buffer, int listen_backlog) {
    start_winsock();
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket failed: error " + std::to_string(WSAGetLastError()));
    if (receive_buffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listen_backlog > 0 && listen(s, listen_backlog) != 0) ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int error = WSAGetLastError();
        closesocket(s);
        throw std::runtime_error("loopback socket failed: error " + std::to_string(error));
    }
    port = ntohs(addr.sin_port);
    return s;
}

// A handle of the given access to NUL, for a child's standard input.
HANDLE null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("opening NUL");
    return h;
}

// A pipe whose end `child_end` (0: read, 1: write) the child inherits.
void make_pipe(HANDLE& read, HANDLE& write, int child_end) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &sa, 0)) fail("CreatePipe");
    SetHandleInformation(child_end == 0 ? write : read, HANDLE_FLAG_INHERIT, 0);
}

// The same with a named pipe called as a terminal emulator of the MSYS kind calls its pty
// pipes: "msys-" and a hash, then "-pty" and a number, "-from-master" for the program's input and
// "-to-master" for its output. The child's end is the client.
void make_terminal_emulator_pipe(HANDLE& read, HANDLE& write, int child_end) {
    static std::atomic<unsigned> made{0};
    const std::wstring name = L"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty" + std::to_wstring(GetCurrentProcessId()) + L"." +
                              std::to_wstring(made++) + (child_end == 0 ? L"-from-master" : L"-to-master");
    // Both ways, as the emulator's own pipes are opened.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) fail("CreateNamedPipeW");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        fail("opening the named pipe");
    }
    read = child_end == 0 ? client : server;
    write = child_end == 0 ? server : client;
}

// Console calls act on the whole test program: one signal at a time.
std::mutex console_mutex;

// While the harness is attached to a child's console its Ctrl+C reaches the harness too.
BOOL WINAPI swallow_interrupt(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

}  // namespace

struct ChildProcess::Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::string out, err;
    int open = 2;  // pipes not yet at their end
};

// _wputenv_s keeps the C run time's copy and the system's (which children get) the same.
void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"") != 0)
        throw std::runtime_error("cannot set " + name);
}

int closed_loopback_port() {
    // Bound, never listened on and never closed: connections to it are refused for the whole
    // run, and no other socket (another test's listener) can be given the port meanwhile.
    static const int port = [] {
        std::uint16_t bound = 0;
        loopback_socket(bound, 0, 0);  // not inherited: made with WSA_FLAG_NO_HANDLE_INHERIT
        return static_cast<int>(bound);
    }();
    return port;
}

SocketHandle open_loopback_listener(std::uint16_t& port, int receive_buffer) {
    return loopback_socket(port, receive_buffer, 8);
}

void close_listener(SocketHandle listener) { closesocket(static_cast<SOCKET>(listener)); }

void keep_from_children(SocketHandle socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const RunOptions& options, bool keep_stdin_open) {
    std::vector<std::string> inherited;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) inherited.push_back(narrow(e));
        FreeEnvironmentStringsW(block);
    }
    // Sorted without regard to case, as CreateProcessW wants the block.
    const Environment env = child_environment(inherited, /*ignore_case=*/true, options, config_);
    std::wstring block;
    for (const auto& [k, v] : env) {
        block += wide(k + "=" + v);
        block += L'\0';
    }
    block += L'\0';

    const std::wstring program = wide(kestrove_binary());
    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : args) append_quoted(line, wide(a));

    HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
    HANDLE out_read = nullptr, err_read = nullptr;
    const auto open_pipe = options.terminal_emulator_pipes ? make_terminal_emulator_pipe : make_pipe;
    // A terminal emulator's input is a pipe even when nothing is typed.
    const bool use_stdin_pipe = keep_stdin_open || options.stdin_data.has_value() || options.terminal_emulator_pipes;
    if (use_stdin_pipe) open_pipe(child_in, in_fd_, 0);
    else child_in = null_device();
    if (options.output_to_console) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        child_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr);
        if (child_out == INVALID_HANDLE_VALUE) fail("opening CONOUT$");
        child_err = child_out;
    } else {
        open_pipe(out_read, child_out, 1);
        open_pipe(err_read, child_err, 1);
    }
    if (options.stdout_closed && out_read) {
        CloseHandle(out_read);
        out_read = nullptr;
    }

    // Only the three standard handles pass to the child, whatever else the test holds open.
    HANDLE inherit[3] = {child_in, child_out, child_err};
    const DWORD listed = child_err == child_out ? 2 : 3;  // each handle listed once
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes_storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, listed * sizeof(HANDLE),
                                   nullptr, nullptr))
        fail("the handle list");

    STARTUPINFOEXW startup = startup_info(child_in, child_out, child_err, attributes);
    PROCESS_INFORMATION info{};
    const std::wstring directory = options.working_dir.empty() ? std::wstring() : options.working_dir.wstring();
    // A console of its own (without a window) is where signal() can send the child a Ctrl+C.
    const DWORD console = options.share_console ? 0 : CREATE_NO_WINDOW;
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | console | EXTENDED_STARTUPINFO_PRESENT,
                                        block.data(), directory.empty() ? nullptr : directory.c_str(),
                                        &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (child_err != child_out) CloseHandle(child_err);
    if (!started) {
        // A child that died before it started may have said why on its own output (under Wine,
        // the loader's messages): what is already in the pipes goes into the failure, unwaited.
        std::string said;
        for (HANDLE pipe : {err_read, out_read}) {
            char buffer[4096];
            DWORD ready = 0, got = 0;
            while (pipe && said.size() < 16384 && PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr) &&
                   ready > 0 && ReadFile(pipe, buffer, std::min<DWORD>(ready, sizeof buffer), &got, nullptr) && got > 0)
                said.append(buffer, got);
        }
        if (out_read) CloseHandle(out_read);
        if (err_read) CloseHandle(err_read);
        if (in_fd_) CloseHandle(in_fd_);
        in_fd_ = nullptr;
        throw std::runtime_error("CreateProcessW failed for " + kestrove_binary() + ": error " + std::to_string(error) +
                                 (said.empty() ? std::string(" (the child wrote nothing)") : "; the child wrote: " + said));
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<int>(info.dwProcessId);

    // The threads own their pipe and the shared output, so a descendant that keeps a pipe open
    // past the child leaves a blocked thread behind rather than a test that hangs.
    output_ = std::make_shared<Output>();
    output_->open = (out_read ? 1 : 0) + (err_read ? 1 : 0);
    for (int which = out_read ? 0 : 1; err_read && which < 2; ++which) {
        std::thread([output = output_, pipe = which == 0 ? out_read : err_read, which] {
            char buf[65536];
            DWORD n = 0;
            while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
                std::lock_guard lock(output->mutex);
                (which == 0 ? output->out : output->err).append(buf, n);
                output->changed.notify_all();
            }
            CloseHandle(pipe);
            std::lock_guard lock(output->mutex);
            --output->open;
            output->changed.notify_all();
        }).detach();
    }

    if (options.stdin_data) {
        write_stdin(*options.stdin_data);
        if (!keep_stdin_open) close_stdin();
    } else if (!keep_stdin_open && !options.terminal_emulator_pipes) {
        close_stdin();
    }
    // A terminal emulator's input stays open while the program runs, as a terminal does.
}

ChildProcess::~ChildProcess() {
    if (!reaped_ && process_) {
        TerminateProcess(process_, 128 + SIGKILL);
        WaitForSingleObject(process_, INFINITE);
    }
    if (process_) CloseHandle(process_);
    close_stdin();
}

void ChildProcess::write_stdin(std::string_view bytes) {
    // The reader threads drain the child's output meanwhile, so a full pipe cannot deadlock us.
    std::size_t done = 0;
    while (in_fd_ && done < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(in_fd_, bytes.data() + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
}

void ChildProcess::close_stdin() {
    if (in_fd_) CloseHandle(in_fd_);
    in_fd_ = nullptr;
}

void ChildProcess::signal(int signo) {
    if (reaped_ || !process_) return;
    if (signo != SIGINT) {
        TerminateProcess(process_, static_cast<UINT>(128 + signo));
        return;
    }
    // A Ctrl+C reaches every process on a console: the harness joins the child's for the moment.
    std::lock_guard lock(console_mutex);
    static const bool swallowing = SetConsoleCtrlHandler(swallow_interrupt, TRUE);
    (void)swallowing;
    const bool had_console = GetConsoleWindow() != nullptr;
    FreeConsole();
    if (AttachConsole(static_cast<DWORD>(pid_))) {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        FreeConsole();
    }
    if (had_console) AttachConsole(ATTACH_PARENT_PROCESS);
}

// Moves what the threads have read into out_ and err_ after waiting up to `timeout` for more;
// false once both pipes are at their end.
bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    std::unique_lock lock(output_->mutex);
    const std::size_t had = output_->out.size() + output_->err.size();
    output_->changed.wait_for(lock, timeout, [&] { return output_->open == 0 || output_->out.size() + output_->err.size() != had; });
    out_ += output_->out;
    err_ += output_->err;
    output_->out.clear();
    output_->err.clear();
    return output_->open > 0;
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        // With no pipe left to wait on, the process itself is waited on for as long.
        const bool pipes_open = pump(std::chrono::milliseconds(20));
        if (WaitForSingleObject(process_, pipes_open ? 0 : 20) == WAIT_OBJECT_0) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            TerminateProcess(process_, 128 + SIGKILL);
            WaitForSingleObject(process_, INFINITE);
            reaped_ = true;
        }
    }
    // The child is gone; take what is left in the pipes (descendants may hold them, so bound it).
    auto drain_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (pump(std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < drain_deadline) {}
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    result.exit_code = status_;
    result.out = out_;
    result.err = err_;
    return result;
}

}  // namespace kestrove::testing

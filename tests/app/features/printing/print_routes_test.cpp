// POST /api/print against the real `kestrove serve`, with printers.toml naming loopback printers
// that record what they get and when.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <csignal>
#include <mutex>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw TCP printer on 127.0.0.1 that serves each connection on its own thread, reading slowly
// when asked, and keeps each job's bytes with the times the connection opened and closed.
class LoopbackPrinter {
public:
    // A job is stored once its reader stops, so both times are set by then. opened is taken by the
    // reader thread as it starts, closed when it sees the connection end.
    struct Job {
        std::size_t id = 0;  // connections in the order they were accepted
        std::string bytes;
        Clock::time_point opened, closed;
        // What the connections still open when this one opened had read by then.
        std::vector<std::size_t> others_read;
    };
    // The listener is open and port_ is set before the accept thread starts, so port() can go into
    // an inventory as soon as the constructor returns.
    explicit LoopbackPrinter(std::chrono::milliseconds pause_per_read = 0ms) : pause_(pause_per_read) {
        acceptor_.assign(tcp::v4(), open_loopback_listener(port_, 16384));
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    // The order matters. The accept thread is the one that appends to readers_, so it is joined
    // first and the vector no longer changes while the readers are joined. Readers poll stop_ too,
    // so a connection left open by the server does not block the join.
    ~LoopbackPrinter() {
        stop_ = true;
        accept_thread_.join();
        for (auto& t : readers_) t.join();
    }
    std::uint16_t port() const { return port_; }
    // Leaves the first connection unread (so its job holds the printer) until release().
    void hold_first() { hold_ = true; }
    // Has an effect on the connection with id 0, whose reader polls hold_ every 5 ms; later
    // connections are read whether the hold is on or not.
    void release() { hold_ = false; }
    // Counts connections as they are accepted, so one that is still held, still being read or
    // empty is included. jobs() shows a connection only after it has ended.
    std::size_t accepted() const { return next_id_; }
    // The finished jobs in the order their connections came: readers finish in any order (an
    // empty job can end before the one accepted ahead of it has been read).
    std::vector<Job> jobs(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        // Running out of time is not an error here: the caller gets the jobs finished so far and
        // must check the size. The result can also hold more than count jobs if more had finished.
        const auto end = Clock::now() + timeout;
        std::vector<Job> done;
        while (Clock::now() < end) {
            {
                // The list is copied under the lock and sorted outside it, so the readers can go
                // on adding jobs while this thread sleeps or sorts.
                std::lock_guard lock(mutex_);
                done = done_;
            }
            if (done.size() >= count) break;
            std::this_thread::sleep_for(5ms);
        }
        std::sort(done.begin(), done.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
        return done;
    }

private:
    // Each connection has its own I/O context, which only its reader runs.
    struct Connection {
        // io must stay above socket: members are built in this order and destroyed in reverse, and
        // the socket needs its context for its whole life.
        boost::asio::io_context io;
        tcp::socket socket{io};
    };
    // Runs on the accept thread until stop_ is set. It accepts one connection at a time and hands
    // it to a new reader at once, so a slow or held job does not keep a second connection from
    // being seen.
    void accept_loop() {
        while (!stop_) {
            // Shared with the reader's lambda, which keeps the connection alive after this
            // iteration has ended.
            auto c = std::make_shared<Connection>();
            boost::system::error_code error;
            bool done = false;
            // The handler writes to error and done on this stack frame, so the iteration must not
            // end while the accept is pending. The cancel below takes care of that on shutdown.
            acceptor_.async_accept(c->socket, [&](const boost::system::error_code& ec) {
                error = ec;
                done = true;
            });
            // The wait is cut into 20 ms turns so that stop_ is noticed. restart() comes before
            // each turn because a context that has run out of work stays stopped until it is
            // restarted.
            while (!done && !stop_) {
                io_.restart();
                io_.run_for(20ms);
            }
            // Reached when stop_ was set with no connection accepted. cancel() only queues the
            // handler, and run() then executes it while the locals it refers to still exist.
            if (!done) {
                acceptor_.cancel();
                io_.restart();
                io_.run();
            }
            if (error || !c->socket.is_open()) continue;
            std::vector<std::size_t> others;
            {
                // Taken before the new connection gets its own entry in reading_, so a job does
                // not list itself among the others.
                std::lock_guard lock(mutex_);
                for (const auto& [id, n] : reading_) others.push_back(n);
            }
            // Numbers start at 0 and are given out by this thread alone, so they follow the accept
            // order. The atomic is for accepted(), which the test thread calls.
            const std::size_t id = next_id_++;
            readers_.emplace_back([this, c, id, others] { read_job(*c, id, others); });
        }
    }
    // Reads until the server closes the connection, which is what marks the end of a job on a raw
    // printer port. Progress goes to reading_ on the way and the finished job to done_.
    void read_job(Connection& c, std::size_t id, std::vector<std::size_t> others) {
        Job job;
        job.id = id;
        job.opened = Clock::now();
        job.others_read = std::move(others);
        {
            // Entered before the hold, so a held first connection counts as open with 0 bytes read
            // for those that come after it.
            std::lock_guard lock(mutex_);
            reading_[id] = 0;
        }
        while (id == 0 && hold_ && !stop_) std::this_thread::sleep_for(5ms);
        char buffer[8192];
        while (!stop_) {
            // A turn without data returns after 20 ms with no bytes, which leads back to the check
            // of stop_ instead of ending the job.
            const ReadSome got = read_some_for(c.io, c.socket, buffer, sizeof buffer, 20ms);
            // A close and an error both end the job, and the bytes read up to then are kept.
            if (got.closed || got.error) break;
            if (got.bytes == 0) continue;
            job.bytes.append(buffer, got.bytes);
            {
                std::lock_guard lock(mutex_);
                reading_[id] = job.bytes.size();
            }
            // With a pause of 1 ms, 8 MiB takes at least 8388608 / 8192 = 1024 reads and so more
            // than a second.
            if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        }
        job.closed = Clock::now();
        boost::system::error_code ignored;
        c.socket.close(ignored);
        // One lock covers both steps, so no other thread can find the job in both lists or in
        // neither.
        std::lock_guard lock(mutex_);
        reading_.erase(id);
        done_.push_back(std::move(job));
    }

    std::chrono::milliseconds pause_;
    boost::asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false}, hold_{false};
    std::thread accept_thread_;
    std::vector<std::thread> readers_;
    // Guards reading_ and done_, which the readers, the accept thread and the test thread share.
    // readers_ needs no lock because it belongs to the accept thread until that is joined.
    std::mutex mutex_;
    std::atomic<std::size_t> next_id_{0};
    std::map<std::size_t, std::size_t> reading_;  // open connections: bytes read so far
    std::vector<Job> done_;
};

// One table of printers.toml. The text ends in a newline, so several can be joined into one
// inventory.
std::string network_printer(const std::string& name, int port) {
    return "[" + name + "]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n";
}

// A base class of its own because bases are built before members: the directory has to exist while
// the arguments for ServeProcess are being made.
struct InventoryDir {
    TempDir inventory_dir;
};

// InventoryDir must stay first in the list of bases. It is then built before the process starts
// and removed after the process object is gone, so the server has its printers.toml throughout.
class PrintServer : private InventoryDir, public ServeProcess {
public:
    // written() creates the file and yields its path while the argument list is evaluated, so the
    // inventory is on disk before ServeProcess receives its name. The extra arguments go last.
    PrintServer(const std::string& inventory, std::vector<std::string> extra = {})
        : ServeProcess(ServeArguments{{"--web-listen", "0", "--no-open", "--no-web-app", "--config",
                                       written(inventory_dir / "printers.toml", inventory)}}
                           .followed_by(extra)) {}
    std::string err() { return child().err(); }

    HttpResult post(const std::string& target, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/octet-stream"}}) {
        return http_request(port, http::verb::post, target, headers, body);
    }

private:
    // Static because it runs while the ServeProcess base is not yet constructed, when no member
    // function of this object should be called.
    static std::string written(const std::filesystem::path& path, const std::string& text) {
        write_file(path, text);
        return path.string();
    }
};

// The tests compare whole bodies, so the exact text counts: nlohmann::json sorts object keys and
// dump() adds no blanks, which gives {"error":{"code":…,"message":…}}.
std::string error_body(const std::string& code, const std::string& message) {
    return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

struct Answer {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string code;
    std::string message;
};

// The first table covers refusals, many with two faults at once so that the answer tells which
// check came first. The sends after it depend on those refusals having reached neither Bar nor the
// job counter.
TEST(PrintApi, EveryAnswerInTheOrderOfItsChecks) {
    LoopbackPrinter printer;
    const int closed = closed_loopback_port();
    // Gone names a port where nothing listens. Till has 0x81 as its OUT endpoint, which carries
    // the IN direction bit; the server still starts and Bar still works, so the entry fails only
    // the requests that name it.
    PrintServer server(network_printer("Bar", printer.port()) + network_printer("Gone", closed) +
                       "[Till]\ntransport = \"usb\"\nvendor_id = 1\nproduct_id = 2\ninterface_number = 0\nout_endpoint = 0x81\n");
    ASSERT_TRUE(server.started()) << server.err();
    const std::vector<std::pair<std::string, std::string>> octet = {{"Content-Type", "application/octet-stream"}};
    const std::string invalid = "The print request is invalid.", media = "Print requests must use application/octet-stream.",
                      required = "Name a printer with ?printer=.", missing = "The named printer is not configured.",
                      failed = "The print job could not be sent.";
    // The order shown is query, media type, printer given, printer known, printing. For example
    // ?x=1 with text/plain gives 400 and not 415, while a missing printer with text/plain gives
    // 415 and not 400.
    const std::vector<Answer> answers = {
        {"another key", "/api/print?printer=Bar&copies=2", octet, "x", 400, "INVALID_REQUEST", invalid},
        {"printer twice", "/api/print?printer=Bar&printer=Bar", octet, "x", 400, "INVALID_REQUEST", invalid},
        {"query before media type", "/api/print?x=1", {{"Content-Type", "text/plain"}}, "x", 400, "INVALID_REQUEST", invalid},
        {"other media type", "/api/print?printer=Bar", {{"Content-Type", "text/plain"}}, "x", 415, "UNSUPPORTED_MEDIA_TYPE", media},
        {"letter case counts", "/api/print?printer=Bar", {{"Content-Type", "Application/Octet-Stream"}}, "x", 415, "UNSUPPORTED_MEDIA_TYPE", media},
        {"no content type", "/api/print?printer=Bar", {}, "x", 415, "UNSUPPORTED_MEDIA_TYPE", media},
        {"non-ASCII content type", "/api/print?printer=Bar", {{"Content-Type", "application/octet-stream\xC3\xA9"}}, "x", 415,
         "UNSUPPORTED_MEDIA_TYPE", media},
        {"media type before printer", "/api/print", {{"Content-Type", "text/plain"}}, "x", 415, "UNSUPPORTED_MEDIA_TYPE", media},
        {"no printer", "/api/print", octet, "x", 400, "PRINTER_REQUIRED", required},
        {"blank printer", "/api/print?printer=+%09", octet, "x", 400, "PRINTER_REQUIRED", required},
        {"blanks are kept for the lookup", "/api/print?printer=%20Bar", octet, "x", 404, "PRINTER_NOT_FOUND", missing},
        {"unknown printer", "/api/print?printer=bar", octet, "x", 404, "PRINTER_NOT_FOUND", missing},
        {"printer that cannot be resolved", "/api/print?printer=Till", octet, "x", 500, "PRINT_FAILED", failed},
        {"printer that refuses", "/api/print?printer=Gone", octet, "x", 500, "PRINT_FAILED", failed},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        const auto result = server.post(a.target, a.body, a.headers);
        EXPECT_EQ(result.status, a.status);
        EXPECT_EQ(result.body, error_body(a.code, a.message));
        EXPECT_EQ(result.header("cache-control"), "no-store");
    }

    // Failures take no job number; parameters after the media type are ignored; an empty body
    // is a job; the body limit is 8 MiB exactly.
    const std::string limit(8 * 1024 * 1024, '\x1b');
    const std::vector<std::pair<std::string, std::string>> sends = {
        {"application/octet-stream", "\x1b@hello\n"},
        {" application/octet-stream ; charset=binary", ""},
        {"application/octet-stream", limit},
    };
    // The requests run one after another, so the loop index is also the expected job number. job-0
    // for the first one shows that none of the refusals above used up a number.
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const auto result = server.post("/api/print?printer=Bar", sends[i].second, {{"Content-Type", sends[i].first}});
        EXPECT_EQ(result.status, 200) << result.body;
        EXPECT_EQ(result.body, "{\"job_id\":\"job-" + std::to_string(i) + "\"}");
        EXPECT_EQ(result.header("cache-control"), "no-store");
    }
    // The sends were sequential, so connection order equals send order and jobs[i] belongs to
    // sends[i]. A refused "x" that had reached Bar would shift the list.
    const auto jobs = printer.jobs(3);
    ASSERT_EQ(jobs.size(), 3u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the index and size and not 8 MiB of
    // bytes.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(jobs[i].bytes == sends[i].second) << i << ": " << jobs[i].bytes.size();

    // One byte over the limit, announced by Content-Length, is refused before it is read.
    {
        // Only the head goes out, with a length of 8 * 1024 * 1024 + 1 = 8388609. A server that
        // waited for the body would never get it, and the read below would give up after 10 s.
        boost::asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port));
        set_receive_timeout(socket, 10s);
        const std::string head = "POST /api/print?printer=Bar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: 8388609\r\n"
                                 "Expect: 100-continue\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(head));
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        EXPECT_EQ(response.result_int(), 413u);
        EXPECT_EQ(response.body(), error_body("PAYLOAD_TOO_LARGE", "Print requests must not exceed 8 MiB."));
    }

    // Other methods get the framework's plain 405.
    const auto get = http_request(server.port, http::verb::get, "/api/print?printer=Bar");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.body, "");
}

// Two servers share one printer: the first runs with default settings, the second with one
// extension id. Each origin is sent to both, so a row shows what the option narrows and what is
// refused either way.
TEST(PrintApi, OriginGuard) {
    LoopbackPrinter printer;
    const std::string inventory = network_printer("Bar", printer.port());
    PrintServer open(inventory);
    PrintServer narrowed(inventory, {"--extension-id", "abcdef"});
    ASSERT_TRUE(open.started()) << open.err();
    ASSERT_TRUE(narrowed.started()) << narrowed.err();
    const std::string own = "http://127.0.0.1:" + std::to_string(open.port);
    // No origin means that the header is left out, which differs from sending the text "null".
    struct Case {
        std::optional<std::string> origin;
        bool open_admits;
        bool narrowed_admits;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, true},
        {"chrome-extension://abcdef", true, true},
        {"moz-extension://abcdef", true, true},
        {"safari-web-extension://abcdef", true, true},
        {"chrome-extension://other", true, false},
        {"chrome-extension://", false, false},
        {"chrome-extension://abcdef/", false, false},
        {"chrome-extension://abcdef:1", false, false},
        {"chrome-extension://ab cd", false, false},
        {"chrome-extension://ab#cd", false, false},
        {"chrome-extension://ab?cd", false, false},
        {"Chrome-Extension://abcdef", false, false},
        {own, false, false},
        {"null", false, false},
        {"https://example.com", false, false},
        {"chrome-extension://abc\xC3\xA9", false, false},
    };
    // Counts jobs over both servers, since both print to the same printer.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(none)"));
        for (auto* server : {&open, &narrowed}) {
            const bool admits = server == &open ? c.open_admits : c.narrowed_admits;
            std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/octet-stream"}};
            if (c.origin) headers.emplace_back("Origin", *c.origin);
            // A refused request is never read further: even a bad query is not looked at.
            const auto refused_first = server->post("/api/print?bad=1", "x", headers);
            const auto result = server->post("/api/print?printer=Bar", "x", headers);
            if (admits) {
                // 400 is the answer of the query check, so the origin check had let the request
                // through. No job is printed for it, so sent grows by one and not two.
                EXPECT_EQ(refused_first.status, 400);
                EXPECT_EQ(result.status, 200) << result.body;
                ++sent;
            } else {
                EXPECT_EQ(refused_first.status, 403);
                EXPECT_EQ(result.status, 403);
                EXPECT_EQ(result.body, error_body("ORIGIN_NOT_GRANTED", "This origin is not allowed to print."));
                EXPECT_EQ(result.header("cache-control"), "no-store");
            }
        }
    }
    // Nine jobs are expected: five from the first server and four from the narrowed one, which
    // refuses "other".
    EXPECT_EQ(printer.jobs(sent).size(), sent);
}

// Two jobs go to one printer and a third to another. The printers' own records then show whether
// connections overlapped: they must not on Bar, and must between Bar and Kitchen.
TEST(PrintApi, JobsToOnePrinterRunOneAtATimeAndOthersRunBeside) {
    // Reading 8 MiB slowly takes seconds, far longer than the system's send
    // buffers can hide: a second job that started early would open while the first had read
    // little of its bytes.
    LoopbackPrinter slow(1ms);
    LoopbackPrinter other(1ms);
    PrintServer server(network_printer("Bar", slow.port()) + network_printer("Kitchen", other.port()));
    ASSERT_TRUE(server.started()) << server.err();
    const std::size_t size = 8 * 1024 * 1024;
    // Each job repeats a letter of its own, so bytes of one job inside another would show in the
    // comparison.
    std::string a(size, 'A'), b(size, 'B'), k(size / 4, 'K');
    // Sized before the threads start. Each thread writes its own element and the results are read
    // after the joins, so no lock is needed.
    std::vector<HttpResult> results(3);
    std::vector<std::thread> clients;
    clients.emplace_back([&] { results[0] = server.post("/api/print?printer=Bar", a); });
    // Gives the first request time to take the printer, since the checks below expect jobs[0] to
    // be a.
    std::this_thread::sleep_for(200ms);
    clients.emplace_back([&] { results[1] = server.post("/api/print?printer=Bar", b); });
    clients.emplace_back([&] { results[2] = server.post("/api/print?printer=Kitchen", k); });
    for (auto& t : clients) t.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 200) << r.body;

    const auto jobs = slow.jobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0].bytes == a) << "bytes of another job in the first";
    EXPECT_TRUE(jobs[1].bytes == b) << "bytes of another job in the second";
    EXPECT_TRUE(jobs[0].others_read.empty());
    // When the second connection opened, the first had been handed all its bytes: what it had
    // not read yet fits in the buffers between them.
    for (auto n : jobs[1].others_read) EXPECT_GE(n, size / 4) << "the second job began while the first was sending";
    const auto kitchen = other.jobs(1);
    ASSERT_EQ(kitchen.size(), 1u);
    EXPECT_TRUE(kitchen[0].bytes == k);
    // Kitchen's connection opened while Bar's first job was still being read, so the wait is per
    // printer and not for the whole server.
    EXPECT_LT(kitchen[0].opened, jobs[0].closed) << "another printer waited for this one";
    std::set<std::string> ids;
    // Compared as a set because which request gets which number is left open; what counts is that
    // the three numbers are distinct and without gaps.
    for (const auto& r : results) ids.insert(r.body);
    EXPECT_EQ(ids, (std::set<std::string>{"{\"job_id\":\"job-0\"}", "{\"job_id\":\"job-1\"}", "{\"job_id\":\"job-2\"}"}));
}

// The first job holds the printer, the second queues and is reset, the third queues behind it.
// After the release the printer must see the first and third jobs and no connection for the
// second.
TEST(PrintApi, ClientThatGoesAwayWhileWaitingGivesUpItsPlace) {
    LoopbackPrinter printer;
    // Set before any request is sent, because the first connection's reader looks at the flag as
    // soon as it starts.
    printer.hold_first();
    PrintServer server(network_printer("Bar", printer.port()));
    ASSERT_TRUE(server.started()) << server.err();
    // Far more than the buffers between the server and the printer hold: the first job keeps
    // the printer until the printer reads.
    const std::string a(6 * 1024 * 1024, 'A'), b(1000, 'B'), c(1000, 'C');
    HttpResult first, third;
    std::thread first_client([&] { first = server.post("/api/print?printer=Bar", a); });
    // Once the connection is accepted the first job owns the printer, so each later request has to
    // queue.
    const auto until = Clock::now() + 10s;
    while (printer.accepted() < 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(printer.accepted(), 1u);

    // The second waits for the printer, then goes away (a reset: a half-close, which a close
    // without a reset looks like, is a client still waiting for its answer); the third waits
    // behind it.
    RawConnection second(server.port);
    // The complete body is sent, so the request lacks nothing and waits just for its turn at the
    // printer.
    second.send("POST /api/print?printer=Bar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(b.size()) +
                "\r\n\r\n" + b);
    std::this_thread::sleep_for(300ms);
    std::thread third_client([&] { third = server.post("/api/print?printer=Bar", c); });
    // Lets the third request queue up while the second is still in front of it; otherwise nobody
    // would depend on the second giving up its place.
    std::this_thread::sleep_for(300ms);
    second.reset();
    // The server has to notice the reset while the printer is still held. With an earlier release
    // the second job could get its turn first.
    std::this_thread::sleep_for(300ms);
    printer.release();
    first_client.join();
    third_client.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(third.status, 200) << third.body;

    auto jobs = printer.jobs(2);
    std::this_thread::sleep_for(500ms);  // time for a job that should not come
    std::sort(jobs.begin(), jobs.end(), [](const auto& x, const auto& y) { return x.opened < y.opened; });
    // Uses accepted() because it would also count a connection that was opened for the second job
    // but carried no bytes or has not ended.
    EXPECT_EQ(printer.accepted(), 2u) << "the job of the client that went away reached the printer";
    ASSERT_GE(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0].bytes == a);
    EXPECT_TRUE(jobs[1].bytes == c) << "the second job sent: " << jobs[1].bytes.substr(0, 8);
}

}  // namespace
}  // namespace kestrove::testing

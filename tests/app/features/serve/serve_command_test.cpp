// Black-box tests of `kestrove serve`: the real binary on loopback ports chosen by the system,
// driven by a real HTTP client and raw TCP.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/http_client.h"
#include "app/core/text_forms.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"
#include "tests/support/system_texts.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// A running `serve` with both listeners on free ports.
class Server : public ServeProcess {
public:
    // The extra arguments go after the fixed ones, so a test can add options such as --config
    // without repeating the ports. Port 0 lets the system pick a free one, which keeps tests from
    // colliding, and --no-open keeps a browser from being launched. Starting can fail without a
    // throw here, which is why the tests assert started() before they use a port.
    explicit Server(std::vector<std::string> extra = {}, RunOptions options = {})
        : ServeProcess(ServeArguments{{"--web-listen", "0", "--listen", "0", "--no-open"}}.followed_by(extra), options),
          web_port(port) {}
    // The HTTP status is not looked at: an answer that is not JSON makes parse throw, which fails
    // the test. Inside a polling lambda the same throw ends the test at once instead of counting
    // as "not yet".
    nlohmann::json get_json(const std::string& target) { return nlohmann::json::parse(http_get(web_port, target).body); }

    // Copied from the base's port, which is set by then because a base class is constructed before
    // the members of the derived one.
    const std::uint16_t web_port;
};

// The whole of stderr is compared, so an added warning, a reordered line or a changed column of
// spaces fails here. Both ports are read back from the running server, since the system chose
// them. Standard output must stay empty because the banner belongs to stderr.
TEST(Serve, BannerNamesBothListenersAndHowToStop) {
    Server server({"--idle-timeout", "2.5"});
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string& err = server.child().err();
    const auto web = std::to_string(server.web_port), raw = std::to_string(server.printer_port);
    const std::string expected = "Profile: REFERENCE\n"
                                 "Virtual IP printer: 127.0.0.1:" + raw + " (Idle timeout: 2.5s)\n"
                                 "Web app:            http://127.0.0.1:" + web + "/\n"
                                 "API:                http://127.0.0.1:" + web + "/api\n"
                                 "To render a job through the virtual printer, run:\n"
                                 "`kestrove print file.hex --network 127.0.0.1:" + raw + "`\n"
                                 "Press Ctrl+C to stop.\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(server.child().out(), "");
}

// With --no-web-app the web listener still runs and answers /health, so a process can be probed
// without the page being served.
TEST(Serve, HealthAndPlainFallbacks) {
    Server server({"--no-web-app"});
    ASSERT_TRUE(server.started()) << server.child().err();
    auto health = http_get(server.web_port, "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");
    EXPECT_EQ(health.header("content-type"), "text/plain; charset=utf-8");
    auto head = http_request(server.web_port, http::verb::head, "/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // HEAD reports the length GET would have sent, the 2 bytes of "ok", while its own body stays
    // empty.
    EXPECT_EQ(head.header("content-length"), "2");
    auto post = http_request(server.web_port, http::verb::post, "/health");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "");
    EXPECT_EQ(post.header("allow"), "GET, HEAD");
    // Without the web app nothing outside /api answers but /health.
    for (const char* target : {"/", "/jobs"}) {
        auto r = http_get(server.web_port, target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, "") << target;
    }
}

// Bodies are compared as text and not as parsed JSON, so the key order and the wording of each
// message are part of what is fixed here. All four kinds of error must also carry the JSON content
// type and no-store.
TEST(Serve, ApiErrorsAndFallbacks) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string not_found = R"({"error":{"code":"not_found","message":"The requested API endpoint was not found."}})";
    const std::string get_only =
        R"({"error":{"code":"method_not_allowed","message":"This API endpoint only accepts GET and HEAD requests."}})";
    const std::string bad_query = R"({"error":{"code":"invalid_query","message":"The query parameters are invalid."}})";
    const std::string gone =
        R"({"error":{"code":"job_not_found","message":"The requested print job is no longer available."}})";
    // Each answer, and the requests that get it.
    struct Answer {
        int status;
        std::string body;
        // The expected Allow header; an empty string means the answer must not name any methods,
        // as for the 400 and 404 groups.
        std::string allow;
    };
    struct Asked {
        http::verb method;
        std::string target;
    };
    // An unknown path is 404 whatever the method, so DELETE /api is not a 405; that status is for
    // a known endpoint asked with the wrong method. A query is refused even when it has no value,
    // as in "?download". Job 0 parses as a number and so reaches the job lookup, where it gets
    // job_not_found instead of the 400 that "abc" gets below.
    const std::vector<std::pair<Answer, std::vector<Asked>>> cases = {
        {{404, not_found, ""},
         {{http::verb::get, "/api"},
          {http::verb::get, "/api/nothing"},
          {http::verb::delete_, "/api"},
          {http::verb::delete_, "/api/nothing/deeper"},
          {http::verb::get, "/api/"}}},
        {{405, get_only, "GET, HEAD"},
         {{http::verb::post, "/api/status"}, {http::verb::put, "/api/jobs/current"},
          {http::verb::delete_, "/api/profiles/list"}}},
        {{400, bad_query, ""},
         {{http::verb::get, "/api/jobs/current?x=1"},
          {http::verb::get, "/api/jobs/1/input?download"},
          {http::verb::get, "/api/profiles/list?vendor=epson"}}},
        {{404, gone, ""}, {{http::verb::get, "/api/jobs/0/input"}, {http::verb::get, "/api/jobs/0/sheets/1"}}},
    };
    for (const auto& [answer, asked] : cases) {
        for (const auto& c : asked) {
            auto r = http_request(server.web_port, c.method, c.target);
            SCOPED_TRACE(c.target);
            EXPECT_EQ(r.status, answer.status);
            EXPECT_EQ(r.body, answer.body);
            EXPECT_EQ(r.header("content-type"), "application/json");
            EXPECT_EQ(r.header("cache-control"), "no-store");
            EXPECT_EQ(r.header("allow"), answer.allow);
        }
    }
    // A path number that does not parse is the framework's own rejection.
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/abc/input").status, 400);
    // This is 2 to the power 64, one more than the largest unsigned 64-bit number, so it fails to
    // parse although it is all digits.
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/18446744073709551616/input").status, 400);
}

TEST(Serve, CurrentJobBeforeAnyJob) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    // A bare "?" carries an empty query and is accepted, unlike "?x=1", which the same endpoint
    // answers with 400.
    auto r = http_get(server.web_port, "/api/jobs/current?");
    EXPECT_EQ(r.status, 200);
    // Before the first job both error and job are present as null, not left out, so a client can
    // read the keys without testing for them.
    EXPECT_EQ(r.body, R"({"receiving":false,"profile":"REFERENCE","error":null,"job":null})");
    EXPECT_EQ(r.header("cache-control"), "no-store");
}

TEST(Serve, ProfilesListAnswersTheCatalog) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    auto r = http_get(server.web_port, "/api/profiles/list");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("cache-control"), "no-store");
    auto profiles = nlohmann::json::parse(r.body).at("profiles");
    // The count and the first and last ids are pinned, so adding or removing a profile means
    // updating this test as well.
    ASSERT_EQ(profiles.size(), 32u);
    EXPECT_EQ(profiles.front().at("id"), "AF-240");
    EXPECT_EQ(profiles.back().at("id"), "ZJ-5870");
    // One entry is checked in full as text. Its printable width follows from the dots and the
    // resolution: 576 dots / 203 dpi * 25.4 mm = 72.0709 mm, which is less than the 80 mm of
    // paper.
    EXPECT_NE(r.body.find(R"({"id":"REFERENCE","vendor":"Kestrove","model":"Reference","source":"virtual","paper_width_mm":80.0,"printable_width_mm":72.07093596059113,"printable_width_dots":576,"dpi_x":203,"dpi_y":203,"full_cut":true,"partial_cut":true,"barcode_function_a":true,"barcode_function_b":true,"qr_code":true})"),
              std::string::npos);
}

TEST(Serve, StatusReportsPrinterAndTheInventoryInUse) {
    // Declared before the server, so it is destroyed after it: the directory is still there for as
    // long as the process may use it.
    TempDir dir;
    const auto config = (dir / "elsewhere.toml").string();
    Server server({"--config", config});
    ASSERT_TRUE(server.started()) << server.child().err();
    // Unlike /api/jobs/current, the status endpoint accepts a query it does not know. The config
    // path is reported as it was given, although the test creates no file there.
    auto status = server.get_json("/api/status?ignored=1");
    EXPECT_EQ(status.at("virtual_printer").at("state"), "ready");
    EXPECT_EQ(status.at("virtual_printer").at("address"), "127.0.0.1:" + std::to_string(server.printer_port));
    EXPECT_EQ(status.at("jobs_processed"), 0);
    EXPECT_EQ(status.at("config_path"), config);
}

// Uses ServeProcess directly because Server adds --listen to every run. Without a printer listener
// virtual_printer is null instead of an object with a state.
TEST(Serve, WebOnlyReportsNoVirtualPrinter) {
    TempDir config;
    RunOptions options;
    // With no --config argument the inventory is printers.toml in the configuration directory, so
    // pointing that at a temporary one makes the expected path known.
    options.config_dir = config.path();
    ServeProcess server(ServeArguments{{"--web-listen", "0", "--no-open"}}, options);
    ASSERT_TRUE(server.started()) << server.child().err();
    ChildProcess& child = server.child();
    auto r = http_get(server.port, "/api/status");
    // The path as a JSON string: Windows' backslashes come escaped.
    EXPECT_EQ(r.body, R"({"virtual_printer":null,"jobs_processed":0,"config_path":)" +
                          quoted_path((config.path() / "printers.toml").string()) + "}");
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(20s).exit_code, 0);
}

// The last argument of http_request replaces the Host header while the connection still goes to
// loopback. Host and Origin are therefore judged by their text, not by where the connection came
// from.
TEST(Serve, ForeignHostAndOriginAreRefused) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const auto port = std::to_string(server.web_port);
    auto rebound = http_request(server.web_port, http::verb::get, "/api/status", {}, "", "evil.example:" + port);
    EXPECT_EQ(rebound.status, 403);
    EXPECT_EQ(http_request(server.web_port, http::verb::get, "/health", {}, "", "localhost:" + port).status, 200);
    // The port counts too: localhost is accepted with the server's own port, a line above, but not
    // with port 1.
    EXPECT_EQ(http_request(server.web_port, http::verb::get, "/health", {}, "", "localhost:1").status, 403);
    // Here the Host is the server's own and the Origin alone causes the refusal.
    auto foreign = http_request(server.web_port, http::verb::get, "/api/status", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.header("content-type"), "application/json");
    auto own = http_request(server.web_port, http::verb::get, "/api/status", {{"Origin", "http://127.0.0.1:" + port}});
    EXPECT_EQ(own.status, 200);
    // A browser extension's origin is let through although it is not the server's own address, so
    // the rule is not plain equality with that address.
    auto extension = http_request(server.web_port, http::verb::get, "/api/status", {{"Origin", "chrome-extension://abc"}});
    EXPECT_EQ(extension.status, 200);
}

TEST(Serve, OversizedBodyIsRefused) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    // Over the limit of a route's body: 413; at the limit its handler answers.
    auto r = http_request(server.web_port, http::verb::get, "/api/status", {}, std::string(2 * 1024 * 1024 + 1, 'x'));
    // The limit is 2 MiB, 2097152 bytes. One byte more is refused and exactly that many pass,
    // which fixes the comparison as "greater than". The body is sent with GET, so the limit does
    // not depend on the method being one that usually has a body.
    EXPECT_EQ(r.status, 413);
    auto ok = http_request(server.web_port, http::verb::get, "/api/status", {}, std::string(2 * 1024 * 1024, 'x'));
    EXPECT_EQ(ok.status, 200);
    // An unknown API path reads nothing: 404 whatever its body.
    EXPECT_EQ(http_request(server.web_port, http::verb::post, "/api/nothing", {}, std::string(2 * 1024 * 1024 + 1, 'x')).status,
              404);
}

TEST(Serve, CapturedJobIsServedWithSheetsAndInput) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string job = "Hello, virtual printer\n";
    send_and_close(server.printer_port, job);
    // Closing the connection ends the job, but rendering goes on after that in the server, so the
    // count is polled. Asking for the job straight away could still find none.
    ASSERT_TRUE(eventually([&] { return server.get_json("/api/status").at("jobs_processed") == 1; }));
    auto current = server.get_json("/api/jobs/current");
    ASSERT_TRUE(current.at("job").is_object()) << current.dump();
    // A reference into current, so current has to stay alive and unchanged while view is used.
    const auto& view = current.at("job");
    EXPECT_EQ(view.at("id"), "1");
    EXPECT_EQ(view.at("completion"), "closed");
    EXPECT_EQ(view.at("input_url"), "/api/jobs/1/input");
    ASSERT_GE(view.at("sheets").size(), 1u);
    EXPECT_EQ(view.at("sheets")[0].at("image_url"), "/api/jobs/1/sheets/1");
    EXPECT_EQ(view.at("sheets")[0].at("name"), "sheet-001.png");

    auto png = http_get(server.web_port, "/api/jobs/1/sheets/1");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.header("content-type"), "image/png");
    EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Sheets are numbered from 1, so 0 names none, and this one-line job has no second sheet. Both
    // are 404 even though the job itself exists.
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/1/sheets/0").status, 404);
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/1/sheets/2").status, 404);

    auto input = http_get(server.web_port, "/api/jobs/1/input");
    EXPECT_EQ(input.status, 200);
    EXPECT_EQ(input.body, job);
    EXPECT_EQ(input.header("content-type"), "application/octet-stream");
    // The file name is built from the completion time in the job's own JSON, so the test needs no
    // guess about the clock.
    EXPECT_EQ(input.header("content-disposition"),
              "attachment; filename=\"kestrove-job-" + std::to_string(view.at("completed_at_unix_ms").get<std::uint64_t>()) +
                  ".bin\"");

    // A second job makes the first one's addresses stale.
    send_and_close(server.printer_port, "Second\n");
    ASSERT_TRUE(eventually([&] { return server.get_json("/api/status").at("jobs_processed") == 2; }));
    // The server keeps the latest job alone: once job 2 is stored, job 1's input and sheets are
    // both gone, and the ids are not reused.
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/1/input").status, 404);
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/1/sheets/1").status, 404);
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/2/input").body, "Second\n");
}

TEST(Serve, RenderFailureWarnsAndKeepsThePreviousJob) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    send_and_close(server.printer_port, "Good\n");
    ASSERT_TRUE(eventually([&] { return server.get_json("/api/status").at("jobs_processed") == 1; }));
    send_and_close(server.printer_port, std::string("\x1b\xff", 2));  // not an ESC command
    // The failure shows up in two places, stderr and the current-job answer, and one may come
    // before the other, so each is waited for separately.
    ASSERT_TRUE(server.child().wait_for_stderr("warning: could not render captured job: ", 10s));
    ASSERT_TRUE(eventually([&] { return !server.get_json("/api/jobs/current").at("error").is_null(); }));
    auto current = server.get_json("/api/jobs/current");
    EXPECT_EQ(current.at("job").at("id"), "1");
    EXPECT_EQ(http_get(server.web_port, "/api/jobs/1/input").body, "Good\n");
    // A capture that fails to render is not counted, so the number stays at 1 and the good job
    // keeps its id and its input.
    EXPECT_EQ(server.get_json("/api/status").at("jobs_processed"), 1);
    const auto err = server.child().err();
    // Cuts the warning out from its start up to the line break, so that the comparison below shows
    // the terminal and the API giving the same error text, with nothing added at the end.
    const auto line_start = err.find("warning: could not render captured job: ");
    const auto line = err.substr(line_start, err.find('\n', line_start) - line_start);
    EXPECT_EQ(line, "warning: could not render captured job: " + current.at("error").get<std::string>());
}

// A poller that holds the current-job answer asks with its entity tag and gets 304 without a
// body until the answer would change: a job stored, a capture begun, a render failed.
TEST(Serve, CurrentJobAnswersNotModifiedUntilItChanges) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    // Sends the tag as the raw header value, so the cases below can pass lists, weak forms and
    // malformed text unchanged.
    auto conditional = [&](const std::string& tag) {
        return http_request(server.web_port, http::verb::get, "/api/jobs/current", {{"If-None-Match", tag}});
    };
    auto empty = http_get(server.web_port, "/api/jobs/current");
    const auto empty_tag = empty.header("etag");
    ASSERT_FALSE(empty_tag.empty());
    // The first character must be the quote, since the header carries the quotes as part of the
    // tag and a client sends them back.
    ASSERT_EQ(empty_tag.front(), '"');
    auto same = conditional(empty_tag);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.header("etag"), empty_tag);
    EXPECT_EQ(same.header("cache-control"), "no-store");
    // List forms, the weak form and "*" name it too, past elements that do not parse; other tags
    // and broken text do not.
    for (const std::string& hit : {"\"x\", " + empty_tag, "W/" + empty_tag, std::string("*"), " \"a,b\" ," + empty_tag,
                                   "xyz, " + empty_tag, "W/xyz, W/" + empty_tag, "\"a\"b, " + empty_tag,
                                   "\"x\" , " + empty_tag + " ", std::string("xyz, *")}) {
        // The comma within "a,b" is inside quotes and must not split the list. An element such as
        // "a"b is malformed, so reading skips on to the next comma and still finds the real tag
        // behind it.
        EXPECT_EQ(conditional(hit).status, 304) << hit;
    }
    // Each of these holds most or all of the real tag's text, or is a different tag. Losing the
    // opening quote or gaining an "x" on either side must stop the match, so a plain substring
    // search would fail here.
    for (const std::string& miss : {std::string("\"other\""), empty_tag.substr(1), std::string("\"unclosed"),
                                    empty_tag + "x", "xyz" + empty_tag}) {
        auto answer = conditional(miss);
        EXPECT_EQ(answer.status, 200) << miss;
        EXPECT_EQ(answer.body, empty.body) << miss;
    }

    send_and_close(server.printer_port, "Hello\n");
    ASSERT_TRUE(eventually([&] { return server.get_json("/api/status").at("jobs_processed") == 1; }));
    auto first = conditional(empty_tag);
    // The tag from before the job no longer matches, so the full new answer comes back, equal to
    // what an unconditional request gets.
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, http_get(server.web_port, "/api/jobs/current").body);
    const auto job_tag = first.header("etag");
    EXPECT_NE(job_tag, empty_tag);
    // The part before the hyphen names the run alone: the same for every answer of one run.
    ASSERT_EQ(job_tag.size(), 1 + 16 + 1 + 32 + 1u) << job_tag;
    // The size is 51: a quote, 16 characters, a hyphen, 32 characters and a quote. That puts the
    // hyphen at index 17, and the first 18 characters compared below run from the opening quote
    // through the hyphen.
    EXPECT_EQ(job_tag[17], '-');
    EXPECT_EQ(job_tag.substr(0, 18), empty_tag.substr(0, 18));
    EXPECT_EQ(conditional(job_tag).status, 304);

    // A capture in progress drops input_url: the answer changes, and so does its tag.
    RawConnection printer(server.printer_port);
    // Sending without closing leaves the capture open, which holds the server in the receiving
    // state while the answer is checked. The close further down completes it as job 2.
    printer.send("Part");
    ASSERT_TRUE(eventually([&] { return server.get_json("/api/jobs/current").at("receiving") == true; }));
    auto receiving = conditional(job_tag);
    EXPECT_EQ(receiving.status, 200);
    EXPECT_FALSE(nlohmann::json::parse(receiving.body).at("job").contains("input_url"));
    EXPECT_EQ(conditional(receiving.header("etag")).status, 304);
    printer.close();
    ASSERT_TRUE(eventually([&] { return server.get_json("/api/status").at("jobs_processed") == 2; }));

    // A failed render keeps the job and adds the error: a new tag.
    const auto second_tag = http_get(server.web_port, "/api/jobs/current").header("etag");
    send_and_close(server.printer_port, std::string("\x1b\xff", 2));
    ASSERT_TRUE(eventually([&] { return !server.get_json("/api/jobs/current").at("error").is_null(); }));
    // second_tag was taken after job 2 was stored, so the 200 here comes from the failed render
    // and not from a new job.
    auto failed = conditional(second_tag);
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(nlohmann::json::parse(failed.body).at("job").at("id"), "2");
}

TEST(Serve, StatusStreamFollowsJobsAndEndsAtCtrlC) {
    // A value of 0 switches the idle timeout off, so the job in this test ends because its
    // connection closes.
    Server server({"--idle-timeout", "0"});
    ASSERT_TRUE(server.started()) << server.child().err();
    RawConnection stream(server.web_port);
    stream.send("GET /api/status/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.web_port) + "\r\n\r\n");
    // The stream sends the present status at once, without waiting for a change, so a client that
    // connects late still learns the count.
    ASSERT_TRUE(stream.read_until("\"jobs_processed\":0", 5s)) << stream.received();
    EXPECT_NE(stream.received().find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(stream.received().find("Cache-Control: no-store"), std::string::npos);
    send_and_close(server.printer_port, "Streamed\n");
    ASSERT_TRUE(stream.read_until("\"jobs_processed\":1", 10s)) << stream.received();
    // In the status JSON the printer's state comes before jobs_processed, so the search starts 80
    // characters ahead of the new count. Starting at the count would miss the state in that same
    // event.
    ASSERT_TRUE(stream.read_until(R"("state":"ready","address")", 10s, stream.received().find("\"jobs_processed\":1") - 80));

    const auto before = std::chrono::steady_clock::now();
    server.child().signal(SIGINT);
    // The server has to end the stream itself: a client that goes on listening must not hold up
    // the shutdown. Time is taken from before the signal, so the 2.5 seconds cover both the
    // closing of the stream and the exit.
    EXPECT_TRUE(stream.read_until_closed(3s));
    auto result = server.child().wait(20s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
}

TEST(Serve, CtrlCEndsWithinTheGraceWhileAClientHoldsAConnection) {
    Server server;
    ASSERT_TRUE(server.started()) << server.child().err();
    RawConnection idle(server.web_port);
    // The blank line that ends the headers is missing, so the server is left waiting for the rest
    // of the request.
    idle.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.web_port) + "\r\n");  // never finished
    // Gives the server time to accept the connection, so that the signal arrives while it is
    // really being held.
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    server.child().signal(SIGINT);
    auto result = server.child().wait(20s);
    EXPECT_EQ(result.exit_code, 0);
    // The wait above allows 20 seconds, far more than the grace, so a slow shutdown is reported
    // here with its real exit code.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

// The printer listener runs without a web one here, so readiness is taken from the banner instead
// of an HTTP request.
TEST(Serve, CaptureOnlyEndsAtCtrlC) {
    ServeProcess server(ServeArguments{{"--listen", "0", "--idle-timeout", "0"}});
    ChildProcess& child = server.child();
    ASSERT_TRUE(server.banner_shown()) << child.err();
    EXPECT_NE(child.err().find("(Idle timeout: disabled)"), std::string::npos);
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(20s).exit_code, 0);
}

TEST(Serve, OptionErrors) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err_contains;
        // Whether the "Profile:" line may appear. It is checked both ways, which fixes the order
        // of the steps: scale, listeners and profile name are checked before the line is printed,
        // and the idle timeout after it.
        bool profile_line;
    };
    // Arguments that do not fit together exit with 2, a value that is refused exits with 1. The
    // first case has no listener either, yet it reports the scale, so the scale is checked first.
    // --listen may stand without a value, and "-1" after --idle-timeout is read as its value, not
    // as another option.
    const std::vector<Case> cases = {
        {{"serve", "--scale", "4"}, 1, "error: render scale must be between 1 and 3, got 4\n", false},
        {{"serve"}, 2, "serve needs --listen, --web-listen, or both", false},
        {{"serve", "--listen", "--no-web-app"}, 2, "--no-web-app needs --web-listen", false},
        {{"serve", "--listen", "0", "--profile", "NOPE"}, 1, "error: unknown printer profile \"NOPE\"\n", false},
        {{"serve", "--listen", "0", "--idle-timeout=-1"}, 1,
         "Profile: REFERENCE\nerror: idle timeout must be a positive number of seconds\n", true},
        {{"serve", "--listen", "--idle-timeout", "-1"}, 1,
         "Profile: REFERENCE\nerror: idle timeout must be a positive number of seconds\n", true},
        {{"serve", "--listen", "0", "--idle-timeout", "-0.5"}, 1,
         "Profile: REFERENCE\nerror: idle timeout must be a positive number of seconds\n", true},
        {{"serve", "--listen", "0", "--idle-timeout", "-inf"}, 1,
         "Profile: REFERENCE\nerror: idle timeout must be a positive number of seconds\n", true},
        // Positive, but below half a nanosecond: no duration to wait for.
        {{"serve", "--listen", "0", "--idle-timeout", "1e-300"}, 1,
         "Profile: REFERENCE\nerror: idle timeout must be a positive number of seconds\n", true},
    };
    for (const auto& c : cases) {
        auto r = run_kestrove(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Profile:") != std::string::npos, c.profile_line) << r.err;
    }
}

TEST(Serve, TakenWebPortFailsAfterThePrinterIsBound) {
    boost::asio::io_context io;
    // Binds and listens on a port chosen by the system and holds it to the end of the test, so
    // serve is certain to find it in use.
    tcp::acceptor taken(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const auto port = std::to_string(taken.local_endpoint().port());
    auto r = run_kestrove({"serve", "--listen", "0", "--web-listen", port});
    EXPECT_EQ(r.exit_code, 1);
    // The text after the last colon is the system's own wording, which differs between platforms,
    // so the search stops before it.
    EXPECT_NE(r.err.find("error: could not bind web app to 127.0.0.1:" + port + ": "), std::string::npos) << r.err;
}

TEST(Serve, BeyondLoopbackWarnings) {
    ServeProcess server(ServeArguments{{"--listen", "0.0.0.0:0", "--web-listen", "0.0.0.0:0", "--no-open"}});
    ChildProcess& child = server.child();
    ASSERT_TRUE(server.banner_shown()) << child.err();
    EXPECT_NE(child.err().find("warning: the virtual IP printer accepts receipt data beyond loopback on 0.0.0.0:"),
              std::string::npos);
    // Each listener has its own warning, with its own wording. The searches stop at the colon
    // after the address because the system chooses the port.
    EXPECT_NE(child.err().find("warning: receipt data is exposed beyond loopback on 0.0.0.0:"), std::string::npos);
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(20s).exit_code, 0);
}

// An IPv4-mapped address binds (the socket takes IPv4) and serves what its IPv4 address serves; it
// is not loopback (only 127/8 and ::1 are), so even a mapped 127.0.0.1 gets the warning.
TEST(Serve, Ipv4MappedListenAddresses) {
    struct Case {
        std::string listen;
        bool warned;
    };
    for (const Case& c : {Case{"[::ffff:127.0.0.1]:0", true}, Case{"[::ffff:0.0.0.0]:0", true}}) {
        SCOPED_TRACE(c.listen);
        ServeProcess server(ServeArguments{{"--listen", c.listen, "--web-listen", "0", "--no-open", "--no-web-app"}});
        ChildProcess& child = server.child();
        ASSERT_TRUE(server.started()) << child.err();
        // The system writes the address in its own form (Windows: [::ffff:0:0]).
        std::smatch m;
        // A named copy is needed: the match results point into the searched string, so it must
        // outlive every use of m below.
        const std::string err = child.err();
        ASSERT_TRUE(std::regex_search(err, m, std::regex("Virtual IP printer: (\\[::ffff:[0-9a-f.:]+\\]:(\\d+)) ")))
            << err;
        const auto printer_port = static_cast<std::uint16_t>(std::stoi(m[2]));
        EXPECT_EQ(err.find("warning: the virtual IP printer accepts receipt data beyond loopback on " + m[1].str() +
                           "\n") != std::string::npos,
                  c.warned)
            << err;
        // The job is sent over IPv4 although the listener was given an IPv6 address, and the count
        // shows that it arrived and was rendered.
        send_and_close(printer_port, "Hello over IPv4\n");
        EXPECT_TRUE(eventually([&] { return nlohmann::json::parse(http_get(server.port, "/api/status").body)
                                                .at("jobs_processed") == 1; }));
        child.signal(SIGINT);
        EXPECT_EQ(child.wait(20s).exit_code, 0);
    }
}

}  // namespace
}  // namespace kestrove::testing

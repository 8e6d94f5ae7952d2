// The HTTP kit as real clients meet it: curl uploading standard input (chunks of 65,524 bytes),
// Python's http.client, which writes a whole body before it reads the answer, and curl taking
// answers gzip-coded, against the real `kestrove serve` on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/counting_listener.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// The standard output of `sh -c script`, or nullopt when it could not be run.
std::optional<std::string> shell_output(const std::string& script) {
    FILE* pipe = popen(script.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char data[4096];
    for (std::size_t n; (n = std::fread(data, 1, sizeof data, pipe)) > 0;) out.append(data, n);
    if (pclose(pipe) == -1) return std::nullopt;
    return out;
}

bool have(const char* program) {
    const auto found = shell_output(std::string("command -v ") + program + " >/dev/null 2>&1 && echo yes");
    return found && *found == "yes\n";
}

class RealClients : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "printers.toml", "[P]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = " +
                                               std::to_string(printer_.port()) + "\n");
        server_.emplace(dir_ / "printers.toml");
        ASSERT_TRUE(server_->started()) << server_->child().err();
    }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(server_->port) + target; }

    CountingListener printer_{CountingListener::Bytes::Read};
    TempDir dir_;
    std::optional<ServeProcess> server_;
};

// `curl -T -` sends standard input chunked in pieces of 65,524 bytes; every size up to the
// print limit is printed whole and one byte more is refused.
TEST_F(RealClients, CurlUploadsOfStandardInputArePrintedWhole) {
    if (!have("curl")) GTEST_SKIP() << "curl is not installed";
    std::uint64_t printed = 0;
    for (std::size_t size : {0, 1, 65524, 65525, 200000, 1000000, 8 * 1024 * 1024, 8 * 1024 * 1024 + 1}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const auto out = shell_output("head -c " + std::to_string(size) +
                                      " /dev/zero | curl -s -m 60 -o /dev/null -w '%{http_code}' -X POST -T - "
                                      "-H 'Content-Type: application/octet-stream' '" +
                                      url("/api/print?printer=P") + "'");
        ASSERT_TRUE(out);
        const bool fits = size <= 8 * 1024 * 1024;
        EXPECT_EQ(*out, fits ? "200" : "413");
        if (fits) printed += size;
        EXPECT_TRUE(eventually([&] { return printer_.received() == printed; }, 20s)) << printer_.received();
    }
}

// http.client writes the whole request before it reads: the server's answer to a body over its
// limit is still there to read, not a broken pipe.
TEST_F(RealClients, PythonGetsTheAnswerToABodyOverItsLimit) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string script = R"(
import http.client, sys
port = int(sys.argv[1])
for target, size, kind in [("/api/print?printer=P", 8 * 1024 * 1024 + 1, "application/octet-stream"),
                           ("/api/print?printer=P", 12 * 1024 * 1024, "application/octet-stream"),
                           ("/api/printers/add", 2 * 1024 * 1024 + 1, "application/json"),
                           ("/api/print?printer=P", 5, "application/octet-stream")]:
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        c.request("POST", target, body=b"\x1b" * size, headers={"Content-Type": kind})
        r = c.getresponse()
        print(r.status, r.read().decode())
    except OSError as e:
        print("failed", type(e).__name__)
    c.close()
)";
    write_file(dir_ / "client.py", script);
    const auto out = shell_output("python3 '" + (dir_ / "client.py").string() + "' " + std::to_string(server_->port));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "413 {\"error\":{\"code\":\"PAYLOAD_TOO_LARGE\",\"message\":\"Print requests must not exceed 8 MiB.\"}}\n"
              "413 {\"error\":{\"code\":\"PAYLOAD_TOO_LARGE\",\"message\":\"Print requests must not exceed 8 MiB.\"}}\n"
              "400 {\"error\":{\"code\":\"invalid_request_body\",\"message\":\"The request body is invalid.\"}}\n"
              "200 {\"job_id\":\"job-0\"}\n");
    EXPECT_TRUE(eventually([&] { return printer_.received() == 5; }, 20s)) << printer_.received();
}

// curl --compressed gets the current job gzip-coded and reads back the very answer a client
// without gzip gets. Each representation has its own tag, and If-None-Match is matched against
// the one the client would be sent. Sheets are coded too where that saves at least a tenth.
TEST(RealClientsGzip, CompressedJobAnswersKeepTheirTagsPerRepresentation) {
    if (!have("curl")) GTEST_SKIP() << "curl is not installed";
    TempDir dir;
    write_file(dir / "printers.toml", "");
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started()) << server.child().err();
    std::string receipt;
    for (int i = 0; i < 300; ++i) receipt += "Item " + std::to_string(i) + " flat white  3.50\n";
    send_and_close(server.printer_port, receipt);
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/status").body.find("\"jobs_processed\":1") != std::string::npos; }));
    const auto url = "http://127.0.0.1:" + std::to_string(server.port) + "/api/jobs/current";

    const auto identity = http_get(server.port, "/api/jobs/current");
    ASSERT_EQ(identity.status, 200);
    EXPECT_EQ(identity.header("content-encoding"), "");
    EXPECT_EQ(identity.header("vary"), "Accept-Encoding");
    const auto identity_tag = identity.header("etag");
    const auto gzip_tag = identity_tag.substr(0, identity_tag.size() - 1) + "-gzip\"";

    const auto headers = dir / "headers", body = dir / "body", raw = dir / "raw";
    const auto code = shell_output("curl -s -m 20 --compressed -D '" + headers.string() + "' -o '" + body.string() +
                                   "' -w '%{http_code} %{size_download}' '" + url + "'");
    ASSERT_TRUE(code);
    const auto got = read_file(headers);
    EXPECT_EQ(code->substr(0, 4), "200 ") << got;
    EXPECT_EQ(read_file(body), identity.body);
    EXPECT_NE(got.find("Content-Encoding: gzip\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Vary: Accept-Encoding\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("ETag: " + gzip_tag + "\r\n"), std::string::npos) << got;
    // What went over the wire: the coded bytes, far fewer than the answer's.
    EXPECT_LT(std::stoul(code->substr(4)), identity.body.size() / 5) << *code;

    // Asked with the tag of the representation it would get: 304; with the other one's: 200.
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        int status;
        std::string tag;
    };
    const std::vector<Case> cases = {
        {{{"Accept-Encoding", "gzip"}, {"If-None-Match", gzip_tag}}, 304, gzip_tag},
        {{{"Accept-Encoding", "gzip"}, {"If-None-Match", identity_tag}}, 200, gzip_tag},
        {{{"If-None-Match", identity_tag}}, 304, identity_tag},
        {{{"If-None-Match", gzip_tag}}, 200, identity_tag},
        {{{"Accept-Encoding", "gzip;q=0"}, {"If-None-Match", gzip_tag}}, 200, identity_tag},
        {{{"Accept-Encoding", "br, gzip"}, {"If-None-Match", "\"x\", " + gzip_tag}}, 304, gzip_tag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.back().second);
        const auto r = http_request(server.port, http::verb::get, "/api/jobs/current", c.fields);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("etag"), c.tag);
        EXPECT_EQ(r.header("vary"), "Accept-Encoding");
        EXPECT_EQ(r.header("cache-control"), "no-store");
        EXPECT_EQ(r.header("content-encoding"), c.status == 200 && c.tag == gzip_tag ? "gzip" : "");
        if (c.status == 304) {
            EXPECT_EQ(r.body, "");
        }
    }
    const auto not_modified = shell_output("curl -s -m 20 --compressed -o /dev/null -w '%{http_code}' -H 'If-None-Match: " +
                                           gzip_tag + "' '" + url + "'");
    ASSERT_TRUE(not_modified);
    EXPECT_EQ(*not_modified, "304");

    // A sheet goes gzip-coded only where that saves at least a tenth: this receipt's sheet
    // saves 3 % and goes as it is (once coded, its first pixels came later).
    auto sheet_by_curl = [&](int job) {
        const auto url = "http://127.0.0.1:" + std::to_string(server.port) + "/api/jobs/" + std::to_string(job) + "/sheets/1";
        const auto png = http_get(server.port, "/api/jobs/" + std::to_string(job) + "/sheets/1");
        EXPECT_EQ(png.status, 200);
        EXPECT_EQ(png.header("vary"), "Accept-Encoding");
        const auto got = shell_output("curl -s -m 20 --compressed -D - -o '" + raw.string() + "' '" + url + "'");
        EXPECT_TRUE(got);
        EXPECT_EQ(read_file(raw), png.body);  // curl reads back the very PNG
        return got.value_or("");
    };
    const auto varied = sheet_by_curl(1);
    EXPECT_EQ(varied.find("Content-Encoding:"), std::string::npos) << varied;
    // One line over and over: the deflate window misses the repeats of rows far apart, which
    // gzip finds (about two thirds smaller).
    std::string same;
    for (int i = 0; i < 300; ++i) same += "Item 1 flat white  3.50\n";
    send_and_close(server.printer_port, same);
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/status").body.find("\"jobs_processed\":2") != std::string::npos; }));
    const auto repeated = sheet_by_curl(2);
    EXPECT_NE(repeated.find("Content-Encoding: gzip\r\n"), std::string::npos) << repeated;
}

}  // namespace
}  // namespace kestrove::testing

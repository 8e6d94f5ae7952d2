// The HTTP kit as real clients meet it: curl uploading standard input (chunks of 65,524 bytes)
// and Python's http.client, which writes a whole body before it reads the answer, against the
// real `kestrove serve` on loopback.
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

}  // namespace
}  // namespace kestrove::testing

// The real `kestrove serve`: senders that hold every place for large jobs and never finish do
// not keep a sender that sends its job and closes from being rendered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

TEST(CaptureFairness, SendersThatNeverFinishDoNotStarveAFinishedLargeJob) {
    TempDir dir;
    // Without an idle time-out a silent sender's job would never end by itself. (Scale 1 keeps
    // the sanitizer build's renders short.)
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0", "--scale", "1"});
    ASSERT_TRUE(server.started()) << server.child().err();
    // Eight senders (as many as there are places for jobs beyond 64 KiB) send 70 KiB each and
    // then nothing more, keeping their connections open.
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<RawConnection>(server.printer_port));
        holders.back()->send(std::string(70 * 1024, static_cast<char>('a' + i)));
    }
    ASSERT_TRUE(eventually([&] {
        return nlohmann::json::parse(http_get(server.port, "/api/jobs/current").body).at("receiving") == true;
    }));
    std::string job = "\x1b@";
    while (job.size() < 108 * 1024) job += "A well-behaved job of 108 KiB, sent at once\n";
    send_and_close(server.printer_port, job);
    // The current job's id is the number of jobs stored (the job views of a holder's job, cut
    // short, are large: the status is the light question).
    const auto rendered = [&] {
        const auto stored = nlohmann::json::parse(http_get(server.port, "/api/status").body).at("jobs_processed");
        return stored > 0 && http_get(server.port, "/api/jobs/" + stored.dump() + "/input").body == job;
    };
    // The bound only keeps a failure from hanging; the job comes within a few seconds.
    EXPECT_TRUE(eventually(rendered, 60s)) << server.child().err();
    // The holders' connections are still open and the server answers.
    EXPECT_EQ(http_get(server.port, "/health").status, 200);
}

}  // namespace
}  // namespace kestrove::testing

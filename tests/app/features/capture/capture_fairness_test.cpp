// The real `kestrove serve` under senders that compete: senders that hold large jobs and never
// finish do not keep a sender that sends its job and closes from being rendered; senders that keep sending large jobs have them stored whole; heavy renders queued
// before a small receipt do not hold it up.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/raster_logo.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

std::uint64_t jobs_processed(std::uint16_t port) {
    return nlohmann::json::parse(http_get(port, "/api/status").body).at("jobs_processed").get<std::uint64_t>();
}

// Eight senders send a large job's first bytes and then nothing more, keeping their connections
// open: 70 KiB each, or 16 MiB each, beyond the head each job keeps in memory (bytes 0, which
// fail their renders at once when their jobs end).
struct Holders {
    std::size_t bytes;
    bool text;
    friend void PrintTo(const Holders& h, std::ostream* os) { *os << h.bytes << " bytes"; }
};

class CaptureFairnessHolders : public ::testing::TestWithParam<Holders> {};

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureFairnessHolders,
                         ::testing::Values(Holders{70 * 1024, true}, Holders{16 * 1024 * 1024, false}),
                         [](const auto& info) { return info.param.text ? "Small" : "AllTheMemory"; });

TEST_P(CaptureFairnessHolders, SendersThatNeverFinishDoNotStarveAFinishedLargeJob) {
    const auto holding = GetParam();
    TempDir dir;
    // Without an idle time-out a silent sender's job would never end by itself. (Scale 1
    // keeps the sanitizer build's renders short.)
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0", "--scale", "1"});
    ASSERT_TRUE(server.started()) << server.child().err();
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<RawConnection>(server.printer_port));
        holders.back()->send(std::string(holding.bytes, holding.text ? static_cast<char>('a' + i) : '\0'));
    }
    ASSERT_TRUE(eventually([&] {
        return nlohmann::json::parse(http_get(server.port, "/api/jobs/current").body).at("receiving") == true;
    }));
    std::string job = "\x1b@";
    while (job.size() < 108 * 1024) job += "A well-behaved job of 108 KiB, sent at once\n";
    send_and_close(server.printer_port, job);
    // The current job's id is the number of jobs stored (the job views of a holder's job,
    // cut short, are large: the status is the light question).
    const auto rendered = [&] {
        const auto stored = jobs_processed(server.port);
        return stored > 0 && http_get(server.port, "/api/jobs/" + std::to_string(stored) + "/input").body == job;
    };
    // The bound only keeps a failure from hanging; the job comes within a few seconds.
    EXPECT_TRUE(eventually(rendered, 60s)) << server.child().err();
    // The holders' connections are still open and the server answers.
    EXPECT_EQ(http_get(server.port, "/health").status, 200);
}

TEST(CaptureFairness, LargeJobsSentSteadilyBesideEachOtherAreStoredWhole) {
    TempDir dir;
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0", "--scale", "1"});
    ASSERT_TRUE(server.started()) << server.child().err();
    // Nine senders of a 480 KiB logo at about 160 KB/s: more large jobs than eight, each sent
    // for longer than two seconds. None of them pauses, so none may be cut.
    const auto logo = raster_logo(6826);
    constexpr int kSenders = 9;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            RawConnection sender(server.printer_port);
            for (std::size_t at = 0; at < logo.size(); at += 16 * 1024) {
                sender.send(logo.substr(at, 16 * 1024));
                std::this_thread::sleep_for(100ms);  // the sending rate, not a synchronisation
            }
            sender.close();
        });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(eventually([&] { return jobs_processed(server.port) >= kSenders; }, 60s)) << server.child().err();
    ASSERT_TRUE(eventually([&] {
        return nlohmann::json::parse(http_get(server.port, "/api/jobs/current").body).at("receiving") == false;
    }));
    // Each job whole: nine stored, no render failed (a piece of a logo fails), the last one intact.
    EXPECT_EQ(jobs_processed(server.port), static_cast<std::uint64_t>(kSenders));
    const auto current = nlohmann::json::parse(http_get(server.port, "/api/jobs/current").body);
    EXPECT_TRUE(current.at("error").is_null()) << current.at("error");
    EXPECT_TRUE(current.at("job").at("warnings").empty());
    EXPECT_EQ(current.at("job").at("completion"), "closed");
    EXPECT_TRUE(http_get(server.port, "/api/jobs/" + std::to_string(kSenders) + "/input").body == logo);
    (void)server.child().wait_for_stderr("(drains what the pipe holds)", 100ms);
    EXPECT_EQ(server.child().err().find("warning: could not render captured job"), std::string::npos) << server.child().err();
}

// Render failures of truncated jobs written so far.
std::size_t truncated_failures(const std::string& err) {
    const std::string line = "warning: could not render captured job: truncated";
    std::size_t failed = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++failed;
    return failed;
}

// Slow jobs queued before a small receipt, each ending in a truncated command so that its render
// fails at the end and the store keeps only the receipt. The receipt goes once the first slow
// render has failed (every slow job read and queued long before); by the time it is stored, at
// most the renders that were running when it came have ended.
struct SlowJobs {
    const char* name;
    std::string job;
    int count;
    friend void PrintTo(const SlowJobs& j, std::ostream* os) { *os << j.count << " x " << j.job.size() << " bytes"; }
};

class CaptureFairnessSlowJobs : public ::testing::TestWithParam<SlowJobs> {};

INSTANTIATE_TEST_SUITE_P(Loads, CaptureFairnessSlowJobs,
                         ::testing::Values(
                             // Heavy by their sheet: 1,360 lines of 8 x 8 letters, some 150 million dots.
                             SlowJobs{"LargeLetters",
                                      [] {
                                          std::string heavy = "\x1b@\x1d!\x77";
                                          for (int i = 0; i < 1360; ++i) heavy += "WWWWWW\n";
                                          return heavy + "\x1dv0";
                                      }(),
                                      6},
                             // Light by their sheet and by their size, heavy by their work: 256 KiB
                             // of ESC $ 0 0 and letters, some 213,000 commands.
                             SlowJobs{"ManyCommandsOnOneLine",
                                      [] {
                                          std::string slow = "\x1b@";
                                          while (slow.size() < 256 * 1024 - 16) slow += std::string("\x1b$\0\0", 4) + "ABCDEFGHIJKL";
                                          return slow + "\x1dv0";
                                      }(),
                                      8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CaptureFairnessSlowJobs, ASmallReceiptIsNotHeldUpBySlowRendersQueuedBeforeIt) {
    const auto& load = GetParam();
    TempDir dir;
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0", "--scale", "1"});
    ASSERT_TRUE(server.started()) << server.child().err();
    // The receipt's connection is opened (and so accepted) before the slow jobs come, so that its
    // bytes are read at once, not behind the slow jobs' bytes still on their way in; its job
    // begins only when they come.
    const std::string receipt = "\x1b@A small receipt\n";
    RawConnection receipt_sender(server.printer_port);
    for (int i = 0; i < load.count; ++i) send_and_close(server.printer_port, load.job);
    ASSERT_TRUE(server.child().wait_for_stderr("warning: could not render captured job: truncated", 120s))
        << server.child().err();
    const auto failed_before = truncated_failures(server.child().err());
    receipt_sender.send(receipt);
    receipt_sender.close();
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").body == receipt; }, 120s))
        << server.child().err();
    // What serve wrote before the receipt was seen stored is in the pipe now.
    (void)server.child().wait_for_stderr("(reads what the pipe holds)", 0ms);
    EXPECT_LE(truncated_failures(server.child().err()) - failed_before, 2u) << server.child().err();
    EXPECT_LT(truncated_failures(server.child().err()), static_cast<std::size_t>(load.count)) << server.child().err();
}

}  // namespace
}  // namespace kestrove::testing

// The job routes in-process, for what the wire does not show: that the answers every client
// gets are one buffer, built once per state of the store, not a copy per connection.
#include "app/features/capture/jobs_routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kestrove::capture {
namespace {

namespace asio = boost::asio;

struct State : web::ServerContext, CaptureState {};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
    auto done = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return done.get();
}

std::string gunzip(std::string_view coded) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out(64 * 1024 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

class JobsRoutes : public ::testing::Test {
protected:
    JobsRoutes() {
        state_->job_store = new_job_store(RenderSettings{.profile = "REFERENCE"});
        forget_answers_when_replaced(*state_);
        store_job("first");
    }

    // A stored job with one sheet and many commands, as a long receipt has.
    void store_job(const std::string& text, SharedJobInput input = job_input_in_memory({'x'})) {
        StoredJob job;
        job.profile_id = "REFERENCE";
        job.sheets.push_back(StoredSheet{"sheet-001.png", {0x89, 'P', 'N', 'G', '1', '2'}, 576, 40});
        job.trace_sheets.resize(1);
        for (int i = 0; i < 2000; ++i)
            job.trace_sheets[0].push_back(R"({"byte_start":)" + std::to_string(i) + R"(,"name":"LF","detail":")" + text + "\"}");
        run(io_, state_->job_store.store_rendered_job(std::move(job), std::move(input), "closed"));
    }

    web::Reply get(const std::string& path, std::vector<std::pair<web::http::field, std::string>> fields = {}) {
        web::Request request;
        request.message = web::HttpRequest{web::http::verb::get, path, 11};
        for (const auto& [name, value] : fields) request.message.set(name, value);
        request.path = path;
        request.context = state_;
        auto match = router_.match(web::http::verb::get, path);
        EXPECT_TRUE(match && match->route) << path;
        request.params = match->params;
        return run(io_, match->route->handler(request));
    }

    static std::string header(const web::Reply& reply, web::http::field name) {
        auto it = reply.response.find(name);
        return it == reply.response.end() ? std::string() : std::string(it->value());
    }

    asio::io_context io_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    web::Router router_ = jobs_routes();
};

TEST_F(JobsRoutes, EveryClientOfOneJobIsSentTheSameBuffer) {
    const auto a = get("/api/jobs/current");
    const auto b = get("/api/jobs/current");
    ASSERT_TRUE(a.shared_body && b.shared_body);
    EXPECT_EQ(a.shared_body->bytes.data(), b.shared_body->bytes.data());
    EXPECT_EQ(a.response.body(), "");
    EXPECT_EQ(header(a, web::http::field::content_length), std::to_string(a.shared_body->bytes.size()));
    EXPECT_EQ(header(a, web::http::field::content_encoding), "");
    EXPECT_EQ(header(a, web::http::field::vary), "Accept-Encoding");

    // Clients that take gzip share the one coded form, which reads back as the identity answer.
    const auto g1 = get("/api/jobs/current", {{web::http::field::accept_encoding, "gzip, deflate, br"}});
    const auto g2 = get("/api/jobs/current", {{web::http::field::accept_encoding, "gzip"}});
    ASSERT_TRUE(g1.shared_body && g2.shared_body);
    EXPECT_EQ(g1.shared_body->bytes.data(), g2.shared_body->bytes.data());
    EXPECT_EQ(header(g1, web::http::field::content_encoding), "gzip");
    EXPECT_LT(g1.shared_body->bytes.size(), a.shared_body->bytes.size() / 10);
    EXPECT_EQ(gunzip(g1.shared_body->bytes), std::string(a.shared_body->bytes));
    const auto tag = header(a, web::http::field::etag);
    EXPECT_EQ(header(g1, web::http::field::etag), tag.substr(0, tag.size() - 1) + "-gzip\"");

    // A sheet goes out of the stored job itself.
    const auto sheet = get("/api/jobs/1/sheets/1");
    ASSERT_TRUE(sheet.shared_body);
    const auto stored = run(io_, [](JobStore store) -> asio::awaitable<std::shared_ptr<const StoredJob>> {
        auto view = co_await store.read();
        std::shared_ptr<const StoredJob> job = view->jobs.front();
        co_return job;
    }(state_->job_store));
    const auto& png = stored->sheets[0].png;
    EXPECT_EQ(static_cast<const void*>(sheet.shared_body->bytes.data()), static_cast<const void*>(png.data()));
    EXPECT_EQ(sheet.shared_body->bytes.size(), png.size());
    // Six bytes that gzip would only make longer go as they are, to a client that takes gzip too.
    const auto uncoded = get("/api/jobs/1/sheets/1", {{web::http::field::accept_encoding, "gzip"}});
    EXPECT_EQ(uncoded.shared_body->bytes.data(), sheet.shared_body->bytes.data());
    EXPECT_EQ(header(uncoded, web::http::field::content_encoding), "");
    EXPECT_EQ(header(uncoded, web::http::field::vary), "Accept-Encoding");
}

// A new job gets a new answer; one still being sent keeps the old job's bytes alive.
TEST_F(JobsRoutes, AnAnswerBeingSentOutlivesItsJob) {
    const auto old_answer = get("/api/jobs/current");
    const auto old_sheet = get("/api/jobs/1/sheets/1");
    const std::string old_text(old_answer.shared_body->bytes);
    store_job("second");
    const auto fresh = get("/api/jobs/current");
    EXPECT_NE(header(fresh, web::http::field::etag), header(old_answer, web::http::field::etag));
    EXPECT_NE(std::string(fresh.shared_body->bytes), old_text);
    EXPECT_EQ(std::string(old_answer.shared_body->bytes), old_text);
    EXPECT_NE(old_text.find("first"), std::string::npos);
    EXPECT_EQ(std::string(old_sheet.shared_body->bytes), std::string("\x89PNG12"));
}

// The input goes out of the job's own bytes, to every client: exact, with its download headers.
TEST_F(JobsRoutes, TheInputIsSentFromTheJobsOwnBytes) {
    std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    const auto input = job_input_in_memory(bytes);
    store_job("with input", input);
    const auto a = get("/api/jobs/2/input");
    const auto b = get("/api/jobs/2/input");
    ASSERT_TRUE(a.shared_body && b.shared_body);
    EXPECT_EQ(static_cast<const void*>(a.shared_body->bytes.data()), static_cast<const void*>(input->bytes().data()));
    EXPECT_EQ(b.shared_body->bytes.data(), a.shared_body->bytes.data());
    EXPECT_TRUE(std::string(a.shared_body->bytes) == std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(header(a, web::http::field::content_length), std::to_string(bytes.size()));
    EXPECT_EQ(header(a, web::http::field::content_type), "application/octet-stream");
    EXPECT_EQ(header(a, web::http::field::cache_control), "no-store");
    EXPECT_TRUE(header(a, web::http::field::content_disposition).starts_with("attachment; filename=\"kestrove-job-"));
    EXPECT_EQ(get("/api/jobs/1/input").response.result(), web::http::status::not_found);
    // An answer being sent keeps the bytes of a job replaced meanwhile.
    const std::weak_ptr<const JobInput> held = input;
    store_job("after it");
    EXPECT_FALSE(held.expired());
    EXPECT_TRUE(std::string(a.shared_body->bytes) == std::string(bytes.begin(), bytes.end()));
}

// What the answers of a job kept is freed when the job is replaced, not at the next request.
TEST_F(JobsRoutes, AReplacedJobsAnswersAreFreedWithIt) {
    StoredJob job;
    job.profile_id = "REFERENCE";
    job.sheets.push_back(StoredSheet{"sheet-001.png", render::SharedBuffer(std::vector<std::uint8_t>(64 * 1024, 'a')), 576, 40});
    job.trace_sheets.resize(1);
    run(io_, state_->job_store.store_rendered_job(std::move(job), job_input_in_memory({'x'}), "closed"));
    std::weak_ptr<const void> current, sheet;
    {
        const auto answer = get("/api/jobs/current");
        const auto png = get("/api/jobs/2/sheets/1", {{web::http::field::accept_encoding, "gzip"}});
        ASSERT_EQ(header(png, web::http::field::content_encoding), "gzip");
        current = answer.shared_body->owner;
        sheet = png.shared_body->owner;
    }
    // Kept for the next clients while the job holds.
    EXPECT_FALSE(current.expired());
    EXPECT_FALSE(sheet.expired());
    store_job("replacing it");
    EXPECT_TRUE(current.expired());
    EXPECT_TRUE(sheet.expired());
}

}  // namespace
}  // namespace kestrove::capture

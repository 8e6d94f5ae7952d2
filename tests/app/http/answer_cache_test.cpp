#include "app/http/answer_cache.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

namespace kestrove::web {
namespace {

namespace asio = boost::asio;

SharedBytes text_of(std::string text) { return SharedBytes::of(std::make_shared<const std::string>(std::move(text))); }

// Runs `make` on an io_context of the test's own (the coding then runs on this thread).
std::optional<AnswerCache::Representation> made(AnswerCache& cache, const std::string& generation, ContentCoding wanted) {
    asio::io_context io;
    std::optional<AnswerCache::Representation> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await cache.make(generation, "", wanted); }, asio::detached);
    io.run();
    return out;
}

const std::string kAnswer(100000, 'a');  // gzip makes it smaller

TEST(AnswerCache, AnAnswerIsFoundByItsGenerationAndNameAndCodedOnce) {
    AnswerCache cache;
    EXPECT_FALSE(cache.find("\"1\"", "", ContentCoding::Identity));
    cache.keep("\"1\"", "", text_of(kAnswer));
    const auto identity = cache.find("\"1\"", "", ContentCoding::Identity);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->bytes.bytes, kAnswer);
    EXPECT_FALSE(cache.find("\"1\"", "other", ContentCoding::Identity));
    EXPECT_FALSE(cache.find("\"2\"", "", ContentCoding::Identity));
    // Not coded until made; then kept coded.
    EXPECT_FALSE(cache.find("\"1\"", "", ContentCoding::Gzip));
    const auto gzip = made(cache, "\"1\"", ContentCoding::Gzip);
    ASSERT_TRUE(gzip);
    EXPECT_EQ(gzip->coding, ContentCoding::Gzip);
    EXPECT_LT(gzip->bytes.bytes.size(), kAnswer.size());
    const auto again = cache.find("\"1\"", "", ContentCoding::Gzip);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes.owner, gzip->bytes.owner);
}

// `noise` bytes that gzip cannot shrink, then `repeats` that it can.
std::string mixed(std::size_t noise, std::size_t repeats) {
    std::mt19937 random(7);
    std::string text;
    for (std::size_t i = 0; i < noise; ++i) text += static_cast<char>(random());
    return text + std::string(repeats, 'a');
}

// An answer that gzip does not shrink by at least a tenth is sent as it is, to a client that
// takes gzip too (a large sheet saved 3 % and came later); one that it does is coded.
TEST(AnswerCache, AnAnswerGzipDoesNotShrinkByATenthIsSentAsItIs) {
    const struct {
        std::string answer;
        ContentCoding coding;
    } cases[] = {
        {"{}", ContentCoding::Identity},
        {mixed(100000, 0), ContentCoding::Identity},
        {mixed(95000, 5000), ContentCoding::Identity},  // about 5 % smaller
        {mixed(80000, 20000), ContentCoding::Gzip},     // about 20 % smaller
    };
    for (const auto& c : cases) {
        AnswerCache cache;
        cache.keep("\"1\"", "", text_of(c.answer));
        const auto answer = made(cache, "\"1\"", ContentCoding::Gzip);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->coding, c.coding) << c.answer.size();
        if (c.coding == ContentCoding::Identity) {
            EXPECT_EQ(answer->bytes.bytes, c.answer);
        } else {
            EXPECT_LE(answer->bytes.bytes.size() * 10, c.answer.size() * 9);
        }
    }
}

// A new generation's answer drops the old ones; forgetting drops them all, and nothing is made
// of an answer forgotten before it was coded.
TEST(AnswerCache, ANewGenerationOrForgettingDropsWhatWasKept) {
    AnswerCache cache;
    cache.keep("\"1\"", "a", text_of("one a"));
    cache.keep("\"1\"", "b", text_of("one b"));
    cache.keep("\"2\"", "a", text_of("two a"));
    EXPECT_FALSE(cache.find("\"1\"", "a", ContentCoding::Identity));
    EXPECT_FALSE(cache.find("\"1\"", "b", ContentCoding::Identity));
    ASSERT_TRUE(cache.find("\"2\"", "a", ContentCoding::Identity));
    cache.keep("\"2\"", "", text_of(kAnswer));
    cache.forget();
    EXPECT_FALSE(cache.find("\"2\"", "a", ContentCoding::Identity));
    EXPECT_FALSE(made(cache, "\"2\"", ContentCoding::Gzip));
}

// A connection still sending a dropped answer keeps its bytes alive.
TEST(AnswerCache, ADroppedAnswerLivesWhileItIsSent) {
    AnswerCache cache;
    cache.keep("\"1\"", "", text_of(kAnswer));
    auto sending = cache.find("\"1\"", "", ContentCoding::Identity);
    ASSERT_TRUE(sending);
    cache.forget();
    EXPECT_EQ(sending->bytes.bytes, kAnswer);  // the sanitizers see no use of freed bytes
}

}  // namespace
}  // namespace kestrove::web

// Who gets a place among captured connections, who is asked to close for it, and who waits.
#include "app/features/capture/connection_places.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Connections that ask for places by name; notes whom the places ask to close.
class Connections {
public:
    Connections(std::size_t count, std::chrono::steady_clock::duration grace) : places_(count, grace) {}

    // Asks for a place and runs what is ready.
    void connect(const std::string& name) {
        asio::co_spawn(io_, take(this, name), asio::detached);
        run_ready();
    }
    bool holds(const std::string& name) const { return held_.count(name) != 0 && held_.at(name).has_value(); }
    ConnectionPlaces::Place& place(const std::string& name) { return *held_.at(name); }
    // The connection is gone: its place is given back.
    void close(const std::string& name) {
        held_.at(name).reset();
        run_ready();
    }
    // Whether the accept loop would accept now.
    bool available() {
        auto ready = std::make_shared<bool>(false);
        asio::co_spawn(io_, wait_available(this, ready), asio::detached);
        run_ready();
        return *ready;
    }
    // Runs until `name` holds a place.
    void run_until_granted(const std::string& name) {
        io_.restart();
        while (!holds(name) && io_.run_one() != 0) {
        }
    }

    // Runs what is ready; the context stops whenever it runs out of work, so it is restarted first.
    void run_ready() {
        io_.restart();
        io_.poll();
    }

    std::vector<std::string> asked;

private:
    static asio::awaitable<void> take(Connections* self, std::string name) {
        std::function<void()> ask_to_close = [self, name] { self->asked.push_back(name); };
        auto place = co_await self->places_.acquire(std::move(ask_to_close));
        self->held_[name].emplace(std::move(place));
    }
    static asio::awaitable<void> wait_available(Connections* self, std::shared_ptr<bool> ready) {
        co_await self->places_.available();
        *ready = true;
    }

    asio::io_context io_;
    ConnectionPlaces places_;
    std::map<std::string, std::optional<ConnectionPlaces::Place>> held_;
};

using Names = std::vector<std::string>;

TEST(ConnectionPlaces, FreePlacesAreTakenThenTheConnectionSilentLongestGivesItsUp) {
    Connections c(2, 0s);
    c.connect("a");
    c.connect("b");
    EXPECT_TRUE(c.holds("a") && c.holds("b"));
    EXPECT_EQ(c.asked, Names{});
    c.place("a").heard();  // b is silent longest now
    c.connect("c");
    EXPECT_TRUE(c.holds("c"));
    EXPECT_EQ(c.asked, Names{"b"});
    // b's place went to c: the next one takes a's, the one silent longest of those still open.
    c.close("b");
    c.connect("d");
    EXPECT_TRUE(c.holds("d"));
    EXPECT_EQ(c.asked, (Names{"b", "a"}));
}

TEST(ConnectionPlaces, AConnectionThatGoesGivesBackAPlaceOnlyWhenItStillHeldOne) {
    // Asked to close, its place went to the new connection already: giving it back again would
    // let one more connection in than there are places.
    for (const bool asked_to_close : {false, true}) {
        SCOPED_TRACE(asked_to_close ? "asked to close" : "open");
        Connections c(1, 0s);
        c.connect("a");
        if (asked_to_close) c.connect("b");
        c.close("a");
        c.connect("c");
        EXPECT_TRUE(c.holds("c"));
        EXPECT_EQ(c.asked, asked_to_close ? (Names{"a", "b"}) : Names{});
    }
}

TEST(ConnectionPlaces, OneAskedToCloseIsNotAskedAgainWhateverItDoesBeforeItGoes) {
    Connections c(2, 0s);
    c.connect("a");
    c.connect("b");
    c.connect("c");
    EXPECT_EQ(c.asked, Names{"a"});
    c.place("a").heard();
    c.place("a").pause();
    c.place("a").resume();
    c.place("a").finish();
    c.close("a");
    c.connect("d");
    EXPECT_EQ(c.asked, (Names{"a", "b"}));
}

TEST(ConnectionPlaces, AConnectionHeardWithinTheGraceIsNotAskedUntilItHasBeenSilentThatLong) {
    constexpr auto grace = 50ms;
    Connections c(1, grace);
    c.connect("a");
    const auto heard = std::chrono::steady_clock::now();
    c.connect("b");
    EXPECT_FALSE(c.holds("b"));
    EXPECT_EQ(c.asked, Names{});
    c.run_until_granted("b");
    EXPECT_TRUE(c.holds("b"));
    EXPECT_GE(std::chrono::steady_clock::now() - heard, grace);
    EXPECT_EQ(c.asked, Names{"a"});
}

TEST(ConnectionPlaces, APlaceGivenUpWhileANewConnectionWaitsOutTheGraceGoesToItAtOnce) {
    // Given back (the connection closed) or to be taken at once (the client closed, the job
    // waits for its render): the new connection does not wait out the grace of the others.
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closed" : "finished");
        Connections c(1, 1h);
        c.connect("a");
        c.connect("b");
        EXPECT_FALSE(c.holds("b"));
        if (closes) {
            c.close("a");
        } else {
            c.place("a").finish();
            c.run_ready();
        }
        EXPECT_TRUE(c.holds("b"));
        EXPECT_EQ(c.asked, closes ? Names{} : Names{"a"});
    }
}

TEST(ConnectionPlaces, AFinishedConnectionGivesItsPlaceUpFirstAndAtOnce) {
    Connections c(2, 1h);
    c.connect("a");
    c.connect("b");
    c.place("b").finish();
    c.connect("c");
    EXPECT_TRUE(c.holds("c"));
    EXPECT_EQ(c.asked, Names{"b"});
}

TEST(ConnectionPlaces, APausedConnectionIsNotSilentAndIsNotAsked) {
    Connections c(3, 0s);
    c.connect("a");
    c.connect("b");
    c.connect("c");
    c.place("a").pause();
    c.connect("d");
    EXPECT_EQ(c.asked, Names{"b"});
    // Read again, it counts as heard just now: behind c and d.
    c.place("a").resume();
    c.close("b");
    c.connect("e");
    c.close("c");
    c.connect("f");
    EXPECT_EQ(c.asked, (Names{"b", "c", "d"}));
}

TEST(ConnectionPlaces, AtMostAQuarterAndOneAskedToCloseAreAwaitedAtOnce) {
    Connections c(4, 0s);  // two at once
    for (const auto* name : {"a", "b", "c", "d", "e", "f"}) c.connect(name);
    EXPECT_EQ(c.asked, (Names{"a", "b"}));
    EXPECT_TRUE(c.holds("e") && c.holds("f"));
    EXPECT_FALSE(c.available());
    c.connect("g");
    EXPECT_FALSE(c.holds("g"));
    c.close("a");
    EXPECT_TRUE(c.holds("g"));
    EXPECT_EQ(c.asked, (Names{"a", "b", "c"}));
    EXPECT_FALSE(c.available());
    c.close("b");
    EXPECT_TRUE(c.available());
}

TEST(ConnectionPlaces, WithEveryPlacePausedNoneIsAvailable) {
    Connections c(1, 0s);
    c.connect("a");
    c.place("a").pause();
    EXPECT_FALSE(c.available());
    c.connect("b");
    EXPECT_FALSE(c.holds("b"));
    c.place("a").resume();
    c.run_ready();
    EXPECT_TRUE(c.holds("b"));
    EXPECT_EQ(c.asked, Names{"a"});
}

}  // namespace
}  // namespace kestrove

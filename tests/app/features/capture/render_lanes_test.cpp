// Which waiting job gets the next turn of each render lane.
#include "app/features/capture/render_lanes.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrove {
namespace {

namespace asio = boost::asio;

// Jobs that each take a turn, note it and hold it until their gate opens, asked for in the order
// they were added; `open_in_turn` lets each one go as soon as it has its turn.
class Turns {
public:
    explicit Turns(RenderLanes& lanes) : lanes_(lanes) {}

    void light(std::string name, std::uint64_t bytes) {
        add(std::move(name), [this, bytes] { return lanes_.light_turn(bytes); });
    }
    void heavy(std::string name, std::uint64_t sender) {
        add(std::move(name), [this, sender] { return lanes_.heavy_turn(sender); });
    }
    std::vector<std::string> open_in_turn() {
        for (std::size_t done = 0; done < gates_.size(); ++done) {
            io_.poll();
            for (std::size_t i = 0; i < names_.size(); ++i)
                if (!order_.empty() && order_.back() == names_[i]) gates_[i]->cancel();
        }
        io_.run();
        return order_;
    }

private:
    void add(std::string name, std::function<asio::awaitable<Slots::Permit>()> turn) {
        gates_.push_back(std::make_unique<asio::steady_timer>(io_, asio::steady_timer::time_point::max()));
        names_.push_back(name);
        asio::co_spawn(io_, hold(std::move(turn), std::move(name), *gates_.back()), asio::detached);
        io_.poll();
    }
    asio::awaitable<void> hold(std::function<asio::awaitable<Slots::Permit>()> turn, std::string name,
                               asio::steady_timer& gate) {
        auto permit = co_await turn();
        order_.push_back(name);
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    RenderLanes& lanes_;
    asio::io_context io_;
    std::vector<std::unique_ptr<asio::steady_timer>> gates_;
    std::vector<std::string> names_;
    std::vector<std::string> order_;
};

// A receipt passes the long jobs queued before it; jobs of one length keep their order, and so do
// jobs of 256 KiB and more (a job of the input limit is not put off for a quarter of an hour).
TEST(RenderLanes, TheLightLaneTakesShortJobsBeforeLongOnesQueuedEarlier) {
    RenderLanes lanes(1, 1, 16 * 1024);
    Turns turns(lanes);
    turns.light("running", 100);
    turns.light("longest", 16 * 1024 * 1024);
    for (int i = 1; i <= 3; ++i) turns.light("long " + std::to_string(i), 256 * 1024);
    turns.light("heavy-looking", 12 * 1024);
    turns.light("receipt 1", 300);
    turns.light("receipt 2", 300);
    EXPECT_EQ(turns.open_in_turn(), (std::vector<std::string>{"running", "receipt 1", "receipt 2", "heavy-looking",
                                                              "longest", "long 1", "long 2", "long 3"}));
}

// One sender's queue of heavy jobs takes turns with the others' jobs, however many it queued.
TEST(RenderLanes, TheHeavyLaneGoesRoundRobinBySender) {
    RenderLanes lanes(1, 1, 16 * 1024);
    Turns turns(lanes);
    turns.heavy("a1", 1);
    for (const char* name : {"a2", "a3", "a4"}) turns.heavy(name, 1);
    turns.heavy("b1", 2);
    turns.heavy("c1", 3);
    turns.heavy("b2", 2);
    EXPECT_EQ(turns.open_in_turn(), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
}

// A sender whose jobs all had their turns starts anew behind the jobs waiting now, not ahead.
TEST(RenderLanes, ASenderBackAfterItsTurnsWaitsBehindTheOthers) {
    RenderLanes lanes(1, 1, 16 * 1024);
    Turns first(lanes);
    for (const char* name : {"a1", "a2", "a3"}) first.heavy(name, 1);
    EXPECT_EQ(first.open_in_turn(), (std::vector<std::string>{"a1", "a2", "a3"}));
    Turns second(lanes);
    second.heavy("b1", 2);
    second.heavy("b2", 2);
    second.heavy("a4", 1);
    second.heavy("c1", 3);
    EXPECT_EQ(second.open_in_turn(), (std::vector<std::string>{"b1", "c1", "b2", "a4"}));
}

}  // namespace
}  // namespace kestrove

#pragma once
// The thread that runs a test peer's io_context (a listener standing in for a printer or a
// host), from start() until the IoThread is destroyed.
#include <boost/asio/io_context.hpp>

#include <thread>

namespace kestrove::testing {

class IoThread {
public:
    explicit IoThread(boost::asio::io_context& io) : io_(io) {}
    // Stops the context and joins the thread. As the last member of its owner, it goes first,
    // before anything the handlers touch.
    ~IoThread() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // Runs the context on the thread; call once its first work is queued.
    void start() {
        thread_ = std::thread([this] { io_.run(); });
    }

private:
    boost::asio::io_context& io_;
    std::thread thread_;
};

}  // namespace kestrove::testing

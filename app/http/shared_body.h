#pragma once
// An answer body that many connections send from one immutable buffer: a large answer is built
// once and every connection that writes it holds a reference, never a copy of its own.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kestrove::web {

// Bytes that stay valid as long as `owner` lives (the owner may be the string itself or an
// object that holds them, such as a stored job).
struct SharedBytes {
    std::shared_ptr<const void> owner;
    std::string_view bytes;

    static SharedBytes of(std::shared_ptr<const std::string> text) {
        const std::string_view view = text ? std::string_view(*text) : std::string_view();
        return SharedBytes{std::move(text), view};
    }
};

// A Beast body over SharedBytes, written as one buffer (serialise only).
struct SharedBytesBody {
    using value_type = SharedBytes;

    static std::uint64_t size(const value_type& body) { return body.bytes.size(); }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(boost::system::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
            ec = {};
            return std::pair<const_buffers_type, bool>{boost::asio::const_buffer(body_.bytes.data(), body_.bytes.size()),
                                                       false};
        }

    private:
        const value_type& body_;
    };
};

}  // namespace kestrove::web

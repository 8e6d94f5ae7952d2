#pragma once
// The latest answer of a route whose every byte follows from its entity tag: built once for a
// tag and sent from one buffer by every connection that asks while the tag holds, in each
// content coding it was asked for (each made once). A new tag replaces the answer; connections
// still sending the old one keep it alive until they are done.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/sync.h"
#include "app/http/router.h"

namespace kestrove::web {

enum class ContentCoding : std::uint8_t { Identity, Gzip };

class AnswerCache {
public:
    // One representation: its bytes, its entity tag (a quoted string) and its coding. The gzip
    // one has a tag of its own, the identity tag with "-gzip" before its closing quote.
    struct Representation {
        SharedBytes bytes;
        std::string tag;
        ContentCoding coding = ContentCoding::Identity;
    };

    // The representation for `tag` that a client taking `wanted` gets, when it has been made:
    // the gzip one, or the identity one where gzip would not be smaller.
    std::optional<Representation> find(std::string_view tag, ContentCoding wanted) const;

    // Whoever builds holds this: one build (and one coding) at a time, so that clients arriving
    // together wait for one answer instead of building one each.
    boost::asio::awaitable<AsyncRwLock::WriteGuard> building() { return builder_.write(); }

    // Keeps `identity` as the answer for `tag`, dropping any other (a building() holder only).
    void keep(std::string tag, std::shared_ptr<const std::string> identity);

    // Makes the representation of the kept answer for `tag` that `wanted` takes (gzip-coding it
    // on the blocking pool the first time); nothing when the answer kept is not for `tag`. A
    // building() holder only.
    boost::asio::awaitable<std::optional<Representation>> make(std::string tag, ContentCoding wanted);

private:
    struct Entry {
        std::string tag;
        std::shared_ptr<const std::string> identity;
        std::shared_ptr<const std::string> gzip;
        bool coded = false;  // gzip was tried; `gzip` stays null when it was not smaller
    };
    std::optional<Representation> represent(const Entry& entry, ContentCoding wanted) const;

    mutable std::mutex mutex_;  // guards latest_
    Entry latest_;
    AsyncRwLock builder_;
};

}  // namespace kestrove::web

#pragma once
// Answers whose every byte follows from a name: built once and sent from one buffer by every
// connection that asks while the name holds, in each content coding asked for (each made once).
// Names belong to a generation (the state they were built from); keeping an answer of a new
// generation drops the others, and connections still sending one keep it alive until done.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/sync.h"
#include "app/http/router.h"

namespace kestrove::web {

enum class ContentCoding : std::uint8_t { Identity, Gzip };

// The entity tag of the gzip representation of the answer tagged `tag` (a quoted string): the
// same with "-gzip" before its closing quote.
std::string gzip_entity_tag(std::string_view tag);

class AnswerCache {
public:
    // One representation of an answer: its bytes and their coding (the identity one where gzip
    // would not save at least a tenth).
    struct Representation {
        SharedBytes bytes;
        ContentCoding coding = ContentCoding::Identity;
    };

    // The representation of the answer `name` of `generation` that a client taking `wanted`
    // gets, once it has been made.
    std::optional<Representation> find(std::string_view generation, std::string_view name, ContentCoding wanted) const;

    // Whoever builds holds this: one build (and one coding) at a time, so that clients arriving
    // together wait for one answer instead of building one each.
    boost::asio::awaitable<AsyncRwLock::WriteGuard> building() { return builder_.write(); }

    // Keeps `identity` as the answer `name` of `generation` (a building() holder only).
    void keep(std::string generation, std::string name, SharedBytes identity);

    // Makes the representation of the kept answer that `wanted` takes, gzip-coding it on the
    // blocking pool the first time; nothing when no such answer is kept (it may have been
    // forgotten since it was kept). A building() holder only.
    boost::asio::awaitable<std::optional<Representation>> make(std::string generation, std::string name,
                                                               ContentCoding wanted);

    // The representation of `identity`, the answer `name` of `generation`, that `wanted` takes:
    // for an answer whose bytes are at hand, of which only the gzip form is made (once) and kept.
    boost::asio::awaitable<Representation> represent_kept(std::string generation, std::string name, SharedBytes identity,
                                                          ContentCoding wanted);

    // Drops every answer kept, of whatever generation (when what they were built from is gone);
    // connections still sending one keep it alive until done.
    void forget();

private:
    struct Entry {
        std::string name;
        SharedBytes identity;
        std::shared_ptr<const std::string> gzip;
        bool coded = false;  // gzip was tried; `gzip` stays null when it saved less than a tenth
    };
    static std::optional<Representation> represent(const Entry& entry, ContentCoding wanted);
    const Entry* entry(std::string_view generation, std::string_view name) const;

    mutable std::mutex mutex_;  // guards generation_ and entries_
    std::string generation_;
    std::vector<Entry> entries_;
    AsyncRwLock builder_;
};

}  // namespace kestrove::web

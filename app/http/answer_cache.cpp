#include "app/http/answer_cache.h"

#include "app/async/blocking.h"
#include "app/http/gzip.h"

namespace kestrove::web {

std::string gzip_entity_tag(std::string_view tag) {
    std::string out(tag.substr(0, tag.empty() ? 0 : tag.size() - 1));
    out += "-gzip\"";
    return out;
}

namespace {

// Coding is worth it only where it saves at least a tenth: less saves the client less time than
// it costs it to decode (a large sheet's first pixels come later).
bool worth_coding(std::size_t identity, std::size_t coded) { return coded < identity && (identity - coded) * 10 >= identity; }

}  // namespace

std::optional<AnswerCache::Representation> AnswerCache::represent(const Entry& entry, ContentCoding wanted) {
    if (wanted == ContentCoding::Gzip) {
        if (!entry.coded) return std::nullopt;
        if (entry.gzip) return Representation{SharedBytes::of(entry.gzip), ContentCoding::Gzip};
    }
    return Representation{entry.identity, ContentCoding::Identity};
}

const AnswerCache::Entry* AnswerCache::entry(std::string_view generation, std::string_view name) const {
    if (generation != generation_) return nullptr;
    for (const auto& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

std::optional<AnswerCache::Representation> AnswerCache::find(std::string_view generation, std::string_view name,
                                                             ContentCoding wanted) const {
    std::lock_guard lock(mutex_);
    const Entry* found = entry(generation, name);
    if (!found) return std::nullopt;
    return represent(*found, wanted);
}

void AnswerCache::keep(std::string generation, std::string name, SharedBytes identity) {
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            dropped.swap(entries_);
            generation_ = std::move(generation);
        }
        std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
        entries_.push_back(Entry{std::move(name), std::move(identity), nullptr, false});
    }
    // The answers dropped go here, once the lock is free.
}

void AnswerCache::forget() {
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
        generation_.clear();
    }
    // The answers dropped go here, once the lock is free.
}

boost::asio::awaitable<std::optional<AnswerCache::Representation>> AnswerCache::make(std::string generation,
                                                                                     std::string name,
                                                                                     ContentCoding wanted) {
    SharedBytes identity;
    std::optional<Representation> made;
    {
        std::lock_guard lock(mutex_);
        if (const Entry* found = entry(generation, name)) {
            if (wanted == ContentCoding::Identity || found->coded) made = represent(*found, wanted);
            else identity = found->identity;
        }
    }
    if (identity.owner) {
        // Coding a large answer takes a while: off the worker threads, which serve everyone else.
        // The closure holds no owner of its own: `identity` keeps the bytes until it is done.
        const std::string_view text = identity.bytes;
        auto coded = co_await on_blocking_pool([text] { return gzip_compress(text); });
        std::shared_ptr<const std::string> gzip;
        if (worth_coding(text.size(), coded.size())) gzip = std::make_shared<const std::string>(std::move(coded));
        std::lock_guard lock(mutex_);
        for (auto& e : entries_) {
            if (generation == generation_ && e.name == name && e.identity.owner == identity.owner) {
                e.gzip = gzip;
                e.coded = true;
                break;
            }
        }
        // Forgotten while it was coded (what it was built from is gone): this client still gets
        // the answer it asked for, which is no longer kept.
        const Entry coded_entry{name, identity, std::move(gzip), true};
        made = represent(coded_entry, wanted);
    }
    co_return made;
}

boost::asio::awaitable<AnswerCache::Representation> AnswerCache::represent_kept(std::string generation, std::string name,
                                                                               SharedBytes identity, ContentCoding wanted) {
    Representation plain{std::move(identity), ContentCoding::Identity};
    std::optional<Representation> answer;
    if (wanted != ContentCoding::Identity) answer = find(generation, name, wanted);
    if (wanted != ContentCoding::Identity && !answer) {
        auto held = co_await building();
        answer = find(generation, name, wanted);
        if (!answer) {
            if (!find(generation, name, ContentCoding::Identity)) keep(generation, name, plain.bytes);
            auto made = co_await make(generation, name, wanted);
            answer = std::move(made);
            // The coded form (or that there is none smaller) is all that is kept: the bytes at
            // hand stay their owner's, and go with it.
            std::lock_guard lock(mutex_);
            for (auto& e : entries_)
                if (e.name == name) e.identity = SharedBytes{};
        }
    }
    Representation out = answer && answer->bytes.owner ? std::move(*answer) : std::move(plain);
    co_return out;
}

}  // namespace kestrove::web

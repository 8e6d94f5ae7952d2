#include "app/http/answer_cache.h"

#include "app/async/blocking.h"
#include "app/http/gzip.h"

namespace kestrove::web {

namespace {

std::string gzip_tag(std::string_view tag) {
    std::string out(tag.substr(0, tag.size() - 1));
    out += "-gzip\"";
    return out;
}

}  // namespace

std::optional<AnswerCache::Representation> AnswerCache::represent(const Entry& entry, ContentCoding wanted) const {
    if (!entry.identity) return std::nullopt;
    if (wanted == ContentCoding::Gzip) {
        if (!entry.coded) return std::nullopt;
        if (entry.gzip) return Representation{SharedBytes::of(entry.gzip), gzip_tag(entry.tag), ContentCoding::Gzip};
    }
    return Representation{SharedBytes::of(entry.identity), entry.tag, ContentCoding::Identity};
}

std::optional<AnswerCache::Representation> AnswerCache::find(std::string_view tag, ContentCoding wanted) const {
    std::lock_guard lock(mutex_);
    if (latest_.tag != tag) return std::nullopt;
    return represent(latest_, wanted);
}

void AnswerCache::keep(std::string tag, std::shared_ptr<const std::string> identity) {
    Entry entry{std::move(tag), std::move(identity), nullptr, false};
    {
        std::lock_guard lock(mutex_);
        std::swap(latest_, entry);
    }
    // The answer replaced goes here, once the lock is free; connections still sending it hold
    // their own references.
}

boost::asio::awaitable<std::optional<AnswerCache::Representation>> AnswerCache::make(std::string tag,
                                                                                     ContentCoding wanted) {
    std::shared_ptr<const std::string> identity;
    std::optional<Representation> made;
    {
        std::lock_guard lock(mutex_);
        if (latest_.tag == tag && latest_.identity) {
            if (wanted == ContentCoding::Identity || latest_.coded) made = represent(latest_, wanted);
            else identity = latest_.identity;
        }
    }
    if (identity) {
        // Coding a large answer takes a while: off the worker threads, which serve everyone else.
        const std::string* text = identity.get();  // held by `identity` until the coding is done
        auto coded = co_await on_blocking_pool([text] { return gzip_compress(*text); });
        std::shared_ptr<const std::string> gzip;
        if (coded.size() < identity->size()) gzip = std::make_shared<const std::string>(std::move(coded));
        std::lock_guard lock(mutex_);
        if (latest_.tag == tag && latest_.identity == identity) {
            latest_.gzip = std::move(gzip);
            latest_.coded = true;
            made = represent(latest_, wanted);
        }
    }
    co_return made;
}

}  // namespace kestrove::web

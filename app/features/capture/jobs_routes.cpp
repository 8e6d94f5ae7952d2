#include "app/features/capture/jobs_routes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>

#include "app/http/api_error.h"
#include "app/http/gzip.h"
#include "app/platform/invariant.h"
#include "app/platform/sha256.h"
#include "render/charset.h"

namespace kestrove::capture {

namespace {

using Json = nlohmann::ordered_json;

web::ApiError job_not_found_error() {
    return web::ApiError{404, "job_not_found", "The requested print job is no longer available.", std::nullopt};
}

std::string charset_name(std::uint8_t set) {
    auto name = render::international_character_set_name(set);
    return name ? std::string(*name) : std::to_string(set);
}

// The sheet views, written straight into `out`: the stored command views are JSON already.
void append_sheet_views(std::string& out, const StoredJob& job, const std::string& id) {
    out += '[';
    for (std::size_t i = 0; i < job.trace_sheets.size(); ++i) {
        if (i > 0) out += ',';
        Json view;
        view["number"] = static_cast<std::uint64_t>(i + 1);
        if (i < job.sheets.size()) {
            const auto& sheet = job.sheets[i];
            view["name"] = sheet.name;
            view["width_dots"] = sheet.width_dots;
            view["height_dots"] = sheet.height_dots;
            view["image_url"] = fmt::format("/api/jobs/{}/sheets/{}", id, i + 1);
        } else {
            view["name"] = sheet_name(i + 1, "");
        }
        auto text = view.dump(-1, ' ', false, Json::error_handler_t::replace);
        text.pop_back();  // reopen the object for "commands"
        out += text;
        out += ",\"commands\":[";
        const auto& commands = job.trace_sheets[i];
        for (std::size_t k = 0; k < commands.size(); ++k) {
            if (k > 0) out += ',';
            out += commands[k];
        }
        out += "]}";
    }
    out += ']';
}

// Reads the two path numbers; an unparsable one gets the framework's rejection.
std::optional<web::HttpResponse> parse_ids(const web::Request& request, std::uint64_t& job_id, std::uint64_t* sheet) {
    const auto& job_text = request.param("job_id");
    auto job = web::parse_u64_param(job_text);
    if (!job) return web::path_rejection("job_id", job_text);
    job_id = *job;
    if (sheet) {
        const auto& sheet_text = request.param("sheet_number");
        auto number = web::parse_u64_param(sheet_text);
        if (!number) return web::path_rejection("sheet_number", sheet_text);
        *sheet = *number;
    }
    return std::nullopt;
}

// Tags of an earlier run must not match: a client may keep a tag across a restart.
const std::string& run_nonce() {
    static const std::string nonce = [] {
        std::random_device device;
        return fmt::format("{:08x}{:08x}", device(), device());
    }();
    return nonce;
}

// The next entity tag of an If-None-Match list at `pos` ("*" or [W/]"opaque"), advancing `pos`;
// nothing at the list's end. An element that does not parse is skipped up to the next comma, and
// the rest still counts (RFC 9110 13.1.2).
std::optional<std::string_view> next_entity_tag(std::string_view text, std::size_t& pos) {
    auto skip_space = [&] {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    };
    auto element = [&]() -> std::optional<std::string_view> {
        if (text[pos] == '*') return text.substr(pos++, 1);
        if (text.substr(pos, 2) == "W/") pos += 2;
        if (pos >= text.size() || text[pos] != '"') return std::nullopt;
        const auto close = text.find('"', pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        auto tag = text.substr(pos, close + 1 - pos);
        pos = close + 1;
        return tag;
    };
    while (true) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
        if (pos >= text.size()) return std::nullopt;
        auto tag = element();
        skip_space();
        if (tag && (pos >= text.size() || text[pos] == ',')) return tag;
        pos = std::min(text.find(',', pos), text.size());
    }
}

}  // namespace

namespace {

std::string digest_of(const std::string& key) {
    auto digest = platform::sha256_hex(key);
    if (!digest) platform::broken_invariant(digest.error());
    return std::move(*digest);
}

// The entity tag of the current-job answer (a quoted string): every byte of the answer follows
// from the store, the job id, whether a job is being received and the error, so the tag is made
// from those without building the answer. It differs between runs of the program, and its part
// before the first hyphen names the run alone.
std::string current_job_etag(const JobStoreState& state) {
    const std::string run = fmt::format("{}|{}", run_nonce(), static_cast<const void*>(&state));
    std::string key = run;
    key += fmt::format("|{}|{}|{}|", state.job_id, state.receiving > 0, state.settings.profile_id());
    if (state.error) key += "e" + *state.error;
    // The tag opens with a part that names the server run alone: job ids start at 1 again after
    // a restart, so a client tells a new run's job from the one it holds by this part and the id.
    return fmt::format("\"{}-{}\"", digest_of(run).substr(0, 16), digest_of(key).substr(0, 32));
}

// Whether an If-None-Match header of the request names `etag` (or is "*"), compared weakly.
bool if_none_match_hits(const web::HttpRequest& request, std::string_view etag) {
    for (auto it = request.find(web::http::field::if_none_match); it != request.end() && it->name() == web::http::field::if_none_match;
         ++it) {
        const std::string_view text(it->value().data(), it->value().size());
        std::size_t pos = 0;
        while (auto tag = next_entity_tag(text, pos)) {
            if (*tag == "*" || *tag == etag) return true;
        }
    }
    return false;
}

// The compact JSON of the current-job answer for a store state (read lock held).
std::string build_current_job_response(const JobStoreState& state) {
    const StoredJob* job = state.jobs.empty() ? nullptr : state.jobs.front().get();
    Json head;
    head["receiving"] = state.receiving > 0;
    head["profile"] = job ? job->profile_id : state.settings.profile_id();
    if (state.error) {
        head["error"] = *state.error;
    } else {
        head["error"] = nullptr;
    }
    auto out = head.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.pop_back();
    out += ",\"job\":";
    if (!job) {
        out += "null}";
        return out;
    }
    const auto id = std::to_string(state.job_id);
    Json view;
    view["id"] = id;
    if (state.completed_at_unix_ms) view["completed_at_unix_ms"] = *state.completed_at_unix_ms;
    if (state.completion) view["completion"] = std::string(*state.completion);
    view["antialias"] = state.settings.antialias();
    view["style_defaults"]["line_spacing_dots"] = job->style_defaults.line_spacing_dots;
    view["style_defaults"]["code_page"] = job->style_defaults.code_page;
    view["style_defaults"]["international_character_set"] = charset_name(job->style_defaults.international_character_set);
    view["warnings"] = job->warnings;
    if (state.receiving == 0 && state.input) view["input_url"] = fmt::format("/api/jobs/{}/input", id);
    auto job_text = view.dump(-1, ' ', false, Json::error_handler_t::replace);
    job_text.pop_back();
    out += job_text;
    out += ",\"sheets\":";
    append_sheet_views(out, *job, id);
    out += "}}";
    return out;
}

web::ContentCoding coding_taken(const web::Request& request) {
    return web::accepts_gzip(request.message) ? web::ContentCoding::Gzip : web::ContentCoding::Identity;
}

// The head of an answer whose coding follows Accept-Encoding.
web::HttpResponse coded_head(web::http::status status, const web::AnswerCache::Representation& answer) {
    web::HttpResponse head{status, 11};
    head.set(web::http::field::vary, "Accept-Encoding");
    head.set(web::http::field::cache_control, "no-store");
    if (status == web::http::status::ok && answer.coding == web::ContentCoding::Gzip)
        head.set(web::http::field::content_encoding, "gzip");
    return head;
}

// The current-job answer for the store as it is, in the coding the client takes, and the
// store's tag: the answer built already for this state of the store, or built now (once,
// however many clients ask at once).
boost::asio::awaitable<std::pair<web::AnswerCache::Representation, std::string>> current_job_answer(
    const CaptureState& state, web::ContentCoding wanted) {
    auto& answers = *state.current_job_answers;
    std::optional<web::AnswerCache::Representation> answer;
    std::string tag;
    {
        auto view = co_await state.job_store.read();
        tag = current_job_etag(*view);
        answer = answers.find(tag, "", wanted);
    }
    if (!answer) {
        auto building = co_await answers.building();
        std::optional<web::AnswerCache::Representation> identity;
        {
            auto view = co_await state.job_store.read();
            tag = current_job_etag(*view);
            // Another request may have built it while this one waited.
            answer = answers.find(tag, "", wanted);
            identity = answers.find(tag, "", web::ContentCoding::Identity);
            if (!answer && !identity) {
                identity.emplace(web::AnswerCache::Representation{
                    web::SharedBytes::of(std::make_shared<const std::string>(build_current_job_response(*view)))});
                answers.keep(tag, "", identity->bytes);
            }
        }
        // Only a builder replaces the answer kept; a job replaced since forgets it, and this
        // client gets the answer of the job it asked about.
        if (!answer) {
            auto made = co_await answers.make(tag, "", wanted);
            answer = made ? std::move(made) : std::move(identity);
        }
    }
    std::pair<web::AnswerCache::Representation, std::string> out{std::move(*answer), std::move(tag)};
    co_return out;
}

boost::asio::awaitable<web::Reply> current_job_handler(web::Request& request) {
    if (!web::empty_query_extractor(request)) co_return web::api_error_response(web::invalid_query_error());
    auto [answer, identity_tag] = co_await current_job_answer(*web::context_state<CaptureState>(request), coding_taken(request));
    // A tag per representation: the gzip one is not the identity one.
    const auto tag = answer.coding == web::ContentCoding::Gzip ? web::gzip_entity_tag(identity_tag) : identity_tag;
    if (if_none_match_hits(request.message, tag)) {
        auto response = coded_head(web::http::status::not_modified, answer);
        response.set(web::http::field::etag, tag);
        co_return response;
    }
    auto head = coded_head(web::http::status::ok, answer);
    head.set(web::http::field::content_type, "application/json");
    head.set(web::http::field::etag, tag);
    // Made first: g++ 12 may destroy the frame's locals before a co_return operand is used.
    auto reply = web::Reply::shared(std::move(head), std::move(answer.bytes));
    co_return reply;
}

// A sheet's PNG is sent from the stored job itself; the answer holds the job, not a copy. Its
// gzip form, made once per job for clients that take gzip, is sent where it saves at least a
// tenth: the sheets' deflate streams leave repeats farther apart than their window to find.
boost::asio::awaitable<web::Reply> job_sheet_handler(web::Request& request) {
    std::uint64_t job_id = 0, sheet = 0;
    if (auto rejected = parse_ids(request, job_id, &sheet)) co_return std::move(*rejected);
    if (!web::empty_query_extractor(request)) co_return web::api_error_response(web::invalid_query_error());
    const auto state = web::context_state<CaptureState>(request);
    std::optional<web::SharedBytes> png;
    {
        auto view = co_await state->job_store.read();
        if (job_id == view->job_id && !view->jobs.empty() && sheet >= 1 && sheet <= view->jobs.front()->sheets.size()) {
            const auto& job = view->jobs.front();
            const auto& bytes = job->sheets[sheet - 1].png;
            png = web::SharedBytes{job, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
        }
    }
    if (!png) co_return web::api_error_response(job_not_found_error());
    auto answer = co_await state->sheet_answers->represent_kept(std::to_string(job_id), std::to_string(sheet),
                                                                std::move(*png), coding_taken(request));
    auto head = coded_head(web::http::status::ok, answer);
    head.set(web::http::field::content_type, "image/png");
    auto reply = web::Reply::shared(std::move(head), std::move(answer.bytes));
    co_return reply;
}

// The input is sent from the job's own bytes: every download shares the handle, none copies it.
boost::asio::awaitable<web::Reply> job_input_handler(web::Request& request) {
    std::uint64_t job_id = 0;
    if (auto rejected = parse_ids(request, job_id, nullptr)) co_return std::move(*rejected);
    if (!web::empty_query_extractor(request)) co_return web::api_error_response(web::invalid_query_error());
    SharedJobInput input;
    std::uint64_t completed_at = 0;
    {
        auto view = co_await web::context_state<CaptureState>(request)->job_store.read();
        if (job_id == view->job_id && !view->jobs.empty() && view->input) {
            input = view->input;
            completed_at = view->completed_at_unix_ms.value_or(0);
        }
    }
    if (!input) co_return web::api_error_response(job_not_found_error());
    const auto bytes = input->bytes();
    web::SharedBytes body{input, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    web::HttpResponse head{web::http::status::ok, 11};
    head.set(web::http::field::content_type, "application/octet-stream");
    head.set(web::http::field::cache_control, "no-store");
    head.set(web::http::field::content_disposition, fmt::format("attachment; filename=\"kestrove-job-{}.bin\"", completed_at));
    auto reply = web::Reply::shared(std::move(head), std::move(body));
    co_return reply;
}

}  // namespace

void forget_answers_when_replaced(const CaptureState& state) {
    // Weak: the store may outlive the routes' state.
    state.job_store.when_replaced([current = std::weak_ptr<web::AnswerCache>(state.current_job_answers),
                                   sheets = std::weak_ptr<web::AnswerCache>(state.sheet_answers)] {
        for (const auto& weak : {current, sheets})
            if (auto answers = weak.lock()) answers->forget();
    });
}

web::Router jobs_routes() {
    return web::Router::api_gets({
        {"/api/jobs/current", current_job_handler},
        {"/api/jobs/{job_id}/sheets/{sheet_number}", job_sheet_handler},
        {"/api/jobs/{job_id}/input", job_input_handler},
    });
}

}  // namespace kestrove::capture

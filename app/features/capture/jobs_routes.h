#pragma once
// The job API: GET /api/jobs/current (the latest captured job with its sheets and decoded
// commands), /api/jobs/{job_id}/sheets/{sheet_number} (a sheet's PNG) and
// /api/jobs/{job_id}/input (the captured bytes as a download). It only reads the job store.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/features/capture/job_store.h"
#include "app/http/router.h"

namespace kestrove::capture {

// What the job routes read of the server; its handlers reach it through context_state.
struct CaptureState {
    JobStore job_store;
};

// The compact JSON of the current-job answer for a store state (read lock held).
std::string build_current_job_response(const JobStoreState& state);

// The entity tag of that answer (a quoted string): every byte of the answer follows from the
// store, the job id, whether a job is being received and the error, so the tag is made from
// those without building the answer. It differs between runs of the program, and its part before
// the first hyphen names the run alone.
std::string current_job_etag(const JobStoreState& state);

// Whether an If-None-Match header of the request names `etag` (or is "*"), compared weakly.
bool if_none_match_hits(const web::HttpRequest& request, std::string_view etag);

boost::asio::awaitable<web::Reply> current_job_handler(web::Request& request);
boost::asio::awaitable<web::Reply> job_sheet_handler(web::Request& request);
boost::asio::awaitable<web::Reply> job_input_handler(web::Request& request);

web::Router jobs_routes();

}  // namespace kestrove::capture

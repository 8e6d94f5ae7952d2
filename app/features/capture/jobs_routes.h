#pragma once
// The job API: GET /api/jobs/current (the latest captured job with its sheets and decoded
// commands), /api/jobs/{job_id}/sheets/{sheet_number} (a sheet's PNG) and
// /api/jobs/{job_id}/input (the captured bytes as a download). It only reads the job store.
#include <memory>

#include "app/features/capture/job_store.h"
#include "app/http/answer_cache.h"
#include "app/http/router.h"

namespace kestrove::capture {

// What the job routes read of the server; its handlers reach it through context_state. The
// current-job answer is built once per state of the store and shared by every request for it;
// the sheets' gzip forms are made once per job.
struct CaptureState {
    JobStore job_store;
    std::shared_ptr<web::AnswerCache> current_job_answers = std::make_shared<web::AnswerCache>();
    std::shared_ptr<web::AnswerCache> sheet_answers = std::make_shared<web::AnswerCache>();
};

web::Router jobs_routes();

// Frees the answers kept for `state`'s job whenever the store replaces it, rather than at the
// next request.
void forget_answers_when_replaced(const CaptureState& state);

}  // namespace kestrove::capture

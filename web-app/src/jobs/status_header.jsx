// The head of the job page: profile, completion, errors, and what to do before the first job.
function Switch({ class: extra = '', checked, onChange, testId, children }) {
  return (
    <label class={'label cursor-pointer gap-2 text-sm ' + extra}>
      <input type="checkbox" class="toggle toggle-sm" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} data-testid={testId} />
      {children}
    </label>
  );
}

export function StatusHeader({ answer, error, awaiting, margin, onMargin, actualSize, onActualSize, server }) {
  const job = answer ? answer.job : null;
  const vp = server.status ? server.status.virtual_printer : null;
  return (
    <section role="group" aria-label="Current job status" class="flex flex-col gap-2 rounded-box bg-base-100 p-3">
      <div class="flex flex-wrap items-center gap-3">
        <span class="text-sm text-base-content/70">Profile</span>
        <span class="badge badge-outline font-mono" data-testid="job-profile">
          {answer && answer.profile ? answer.profile : 'Unknown'}
        </span>
        {answer && answer.receiving ? (
          <span class="badge badge-accent">Receiving a job…</span>
        ) : (
          job &&
          job.completed_at_unix_ms != null && (
            <span class="text-sm" data-testid="job-completed">
              {/* A job ends by the idle time-out or its sender's close; one without either was cut. */}
              {(job.completion ? 'Completed ' : 'Cut short ') + new Date(job.completed_at_unix_ms).toLocaleTimeString()}
            </span>
          )
        )}
        {job && job.completion === 'timeout' && <span class="badge badge-ghost">idle-timeout</span>}
        {job && !job.completion && (
          <span class="badge badge-warning" data-testid="job-cut">
            Receipt cut: the rest of it was not received
          </span>
        )}
        <Switch class="ml-auto" checked={margin} onChange={onMargin} testId="paper-margin">
          Paper margin
        </Switch>
        {/* Sheets are fitted to the column; this shows them at one screen pixel per printer dot. */}
        <Switch checked={actualSize} onChange={onActualSize} testId="actual-size">
          Actual size
        </Switch>
      </div>
      {awaiting && <div class="skeleton h-4 w-48" aria-label="Loading current job" />}
      {error && (
        <div role="alert" class="alert alert-warning py-2 text-sm">
          <span>Job data is unavailable. Retrying automatically; the last preview remains visible.</span>
        </div>
      )}
      {answer && answer.error && (
        <div role="alert" class="alert alert-error py-2 text-sm" data-testid="render-error">
          <span>{'Render error: ' + answer.error}</span>
        </div>
      )}
      {answer && answer.error && job && (
        // The store keeps the last job that rendered; the failed job's bytes are not kept.
        <p class="text-sm font-semibold" data-testid="previous-job">
          {`The sheet and bytes below are the previous job (job ${job.id}), not the job that failed; the failed job's input is not kept.`}
        </p>
      )}
      {job &&
        (job.warnings || []).map((warning, i) => (
          <div key={i} role="alert" class="alert alert-warning py-2 text-sm">
            <span>{warning}</span>
          </div>
        ))}
      {answer && !job && !answer.error && (
        <div class="flex flex-col gap-1 py-2">
          {answer.receiving ? (
            <h2 class="text-lg font-semibold">Receiving a job…</h2>
          ) : (
            <>
              <h2 class="text-lg font-semibold">Waiting for the first job.</h2>
              {vp ? (
                <>
                  <p class="text-sm">
                    {'Configure a local ERP or POS application to send RAW ESC/POS jobs to ' + vp.address + '.'}
                  </p>
                  <p class="text-sm">Or send one from the command line:</p>
                  <code class="rounded bg-base-200 px-2 py-1 font-mono text-sm">
                    {'kestrove print file.hex --network ' + vp.address}
                  </code>
                </>
              ) : (
                server.status && <p class="text-sm">Start the server with --listen to accept RAW ESC/POS print jobs.</p>
              )}
            </>
          )}
        </div>
      )}
    </section>
  );
}

// JSON requests to the serve address, with the app's fixed error texts.
export class ApiRequestError extends Error {
  constructor(status, code, message) {
    super(message);
    this.kind = 'api';
    this.status = status;
    this.code = code;
  }
}

export class NetworkRequestError extends Error {
  constructor(message = 'Unable to reach the Kestrove server.') {
    super(message);
    this.kind = 'network';
  }
}

export function isAbortError(error) {
  return error != null && error.name === 'AbortError';
}

function abortError() {
  return new DOMException('The request was cancelled.', 'AbortError');
}

export async function requestJson(url, options = {}) {
  return (await requestJsonTagged(url, options)).data;
}

// A GET that names the entity tag of the answer the caller holds: `unchanged` is true (and
// nothing was downloaded) when the server answers 304 Not Modified.
export async function requestJsonTagged(url, { method = 'GET', body, signal, etag } = {}) {
  const headers = { Accept: 'application/json' };
  if (etag) headers['If-None-Match'] = etag;
  const init = { method, headers, cache: 'no-store', signal, credentials: 'same-origin' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  let text;
  try {
    response = await fetch(url, init);
  } catch (error) {
    if (signal && signal.aborted) throw abortError();
    throw new NetworkRequestError();
  }
  if (etag && response.status === 304) return { unchanged: true, data: undefined, etag };
  const contentType = response.headers.get('content-type') || '';
  if (!contentType.includes('application/json')) {
    throw new ApiRequestError(response.status, 'unexpected_response', 'The server returned an unexpected response.');
  }
  try {
    text = await response.text();
  } catch (error) {
    if (signal && signal.aborted) throw abortError();
    throw new NetworkRequestError();
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new ApiRequestError(response.status, 'invalid_json', 'The server returned invalid JSON.');
  }
  if (!response.ok) {
    const error = data && typeof data === 'object' ? data.error : null;
    if (error && typeof error === 'object' && typeof error.code === 'string' && typeof error.message === 'string') {
      throw new ApiRequestError(response.status, error.code, error.message);
    }
    throw new ApiRequestError(response.status, 'request_failed', 'The request failed.');
  }
  return { unchanged: false, data, etag: response.headers.get('etag') };
}

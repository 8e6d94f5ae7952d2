// The page and asset routes of the embedded app, over HTTP against the real serve.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServe, removeDir } from './support.mjs';

let server;
let apiOnly;

before(async () => {
  server = await startServe({ args: ['--web-listen', '127.0.0.1:0'] });
  apiOnly = await startServe({ args: ['--web-listen', '127.0.0.1:0', '--no-web-app'] });
});

after(async () => {
  for (const s of [server, apiOnly]) {
    if (!s) continue;
    await s.stop();
    removeDir(s.configDir);
  }
});

// The target goes out exactly as written (fetch would resolve dot segments first).
function get(base, path, method = 'GET') {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: hostname, port, path, method, timeout: 5000 }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => {
        const body = Buffer.concat(chunks);
        resolve({
          status: response.statusCode,
          headers: { get: (name) => response.headers[name.toLowerCase()] ?? null },
          text: async () => body.toString('utf8'),
          arrayBuffer: async () => body,
        });
      });
    });
    request.on('timeout', () => request.destroy(new Error('no answer within 5 s')));
    request.on('error', reject);
    request.end();
  });
}

test('every page address answers the page, never cached', async () => {
  const index = await (await get(server.web, '/')).text();
  assert.match(index, /<title>Kestrove Desktop<\/title>/);
  assert.match(index, /<html lang="en">/);
  assert.match(index, /<script type="module" crossorigin src="\/assets\/index-vXJ8G_o4\.js"><\/script>/);
  assert.match(index, /<link rel="stylesheet" crossorigin href="\/assets\/index-B97lorfp\.css">/);
  assert.match(index, /<div id="app"><\/div>/);
  for (const path of ['/', '/jobs', '/printers/', '/profiles', '/no/such/page', '/assets']) {
    const response = await get(server.web, path);
    assert.equal(response.status, 200, path);
    assert.equal(response.headers.get('content-type'), 'text/html', path);
    assert.equal(response.headers.get('cache-control'), 'no-cache', path);
    assert.equal(await response.text(), index, path);
  }
  const head = await get(server.web, '/jobs', 'HEAD');
  assert.equal(head.status, 200);
  assert.equal(await head.text(), '');
});

test('the embedded files answer with their types and an immutable cache', async () => {
  const files = [
    ['/assets/index-vXJ8G_o4.js', 'text/javascript'],
    ['/assets/index-B97lorfp.css', 'text/css'],
    ['/assets/kestrove-B1MV89g8.svg', 'image/svg+xml'],
  ];
  for (const [path, type] of files) {
    const response = await get(server.web, path);
    assert.equal(response.status, 200, path);
    assert.equal(response.headers.get('content-type'), type, path);
    assert.equal(response.headers.get('cache-control'), 'public, max-age=31536000, immutable', path);
    assert.ok((await response.arrayBuffer()).byteLength > 0, path);
  }
});

test('unknown and unsafe asset paths answer 404 with an empty body', async () => {
  for (const path of [
    '/assets/',
    '/assets/missing.js',
    '/assets/INDEX-vXJ8G_o4.js',
    '/assets/%2e%2e/index.html',
    '/assets/./index-vXJ8G_o4.js',
    '/assets//index-vXJ8G_o4.js',
    '/assets/index-vXJ8G_o4.js/',
    '/assets/%5Cindex-vXJ8G_o4.js',
    '/assets/x%5C..%5Cindex.html',
    '/assets/%2Fetc%2Fpasswd',
  ]) {
    const response = await get(server.web, path);
    assert.equal(response.status, 404, path);
    assert.equal(await response.text(), '', path);
  }
});

test('API paths keep their JSON answers and /health stays plain', async () => {
  const missing = await get(server.web, '/api/nothing-here');
  assert.equal(missing.status, 404);
  assert.match(missing.headers.get('content-type'), /application\/json/);
  const health = await get(server.web, '/health');
  assert.equal(health.headers.get('content-type'), 'text/plain; charset=utf-8');
  assert.equal(await health.text(), 'ok');
});

test('with --no-web-app no page is served but /health still is', async () => {
  for (const path of ['/', '/jobs', '/assets/index-vXJ8G_o4.js']) {
    const response = await get(apiOnly.web, path);
    assert.equal(response.status, 404, path);
    assert.doesNotMatch(response.headers.get('content-type') || '', /json|html/, path);
  }
  assert.equal(await (await get(apiOnly.web, '/health')).text(), 'ok');
});

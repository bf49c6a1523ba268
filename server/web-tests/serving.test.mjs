// How the server hands out the page, and what the page says where the
// browser gives it no WebCrypto.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { INSECURE_HOST, Server, launchBrowser, newPage, sealWithTool, signInPage } from './harness.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAlgAAAACCAIAAAALjjUzAAAAI0lEQVR42u3QAQ0AAAgDoCcxif1nLIOcjQTkZgGgVhQA0OwBOVJPrFz6/MIAAAAASUVORK5CYII=',
  'base64'
);

let server;
let browser;

before(async () => {
  server = await Server.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

describe('security headers', () => {
  const files = [
    ['/app/', 'text/html'],
    ['/app/app.js', 'text/javascript'],
    ['/app/crypto.js', 'text/javascript'],
    ['/app/app.css', 'text/css'],
    ['/app/manifest.webmanifest', 'application/manifest+json'],
    ['/app/icons/icon.svg', 'image/svg+xml'],
  ];
  for (const [path, type] of files) {
    it(path, async () => {
      const reply = await server.request('GET', path);
      assert.equal(reply.status, 200);
      const h = reply.headers;
      assert.ok(h.get('content-type').startsWith(type), h.get('content-type'));
      assert.equal(h.get('content-security-policy'), "default-src 'self'");
      assert.equal(h.get('x-content-type-options'), 'nosniff');
      assert.equal(h.get('referrer-policy'), 'no-referrer');
      const etag = h.get('etag');
      assert.ok(etag, 'no ETag');
      const again = await server.request('GET', path, { headers: { 'If-None-Match': etag } });
      assert.equal(again.status, 304);
    });
  }

  it('the page runs under its policy without a single refusal', async () => {
    const email = 'policy@example.com';
    await server.createUser(email);
    const desktop = await server.signIn(email);
    await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'текст'));
    const form = new FormData();
    form.append('file', new Blob([PNG], { type: 'image/png' }), 'кадр.png');
    await server.request('POST', '/v1/clips/file', { token: desktop.token, form });

    const page = await newPage(browser, server);
    const refused = [];
    page.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) refused.push(m.text());
    });
    await signInPage(page, server, email);
    // The preview drawn, the socket open, the composer grown, a file saved.
    await page.waitForSelector('.kind-file canvas.ready');
    await page.waitForSelector('#status.online');
    await page.fill('#composer-text', 'строка\n'.repeat(6));
    await Promise.all([page.waitForEvent('download'), page.click('.kind-file .download-btn')]);
    assert.deepEqual(refused, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('outside a secure context', () => {
  it('says why the history cannot open and how to fix it, and drops a pairing key', async () => {
    const page = await newPage(browser, server, { width: 390, height: 844 });
    const url = `http://${INSECURE_HOST}:${server.port}/app/`;
    await page.goto(`${url}#pair=abc&key=${'A'.repeat(43)}`);
    await page.waitForSelector('#insecure:not([hidden])');
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    const text = await page.textContent('#insecure');
    assert.match(text, /HTTPS/);
    assert.match(text, /обратный прокси/);
    assert.match(text, /server\/README\.md/);
    assert.equal(await page.isVisible('#signin'), false);
    assert.equal(page.url(), url);
    await page.context().close();
  });
});

// A reverse proxy that puts the server below /q/ and refuses everything
// else, noting what reached the host's root.
async function prefixProxy(port, prefix) {
  const strayed = [];
  const strip = (req) => {
    if (req.url.startsWith(prefix)) return req.url.slice(prefix.length - 1);
    strayed.push(req.url);
    return null;
  };
  const proxy = http.createServer((req, res) => {
    const path = strip(req);
    if (path === null) return res.writeHead(404).end();
    const upstream = http.request({ port, path, method: req.method, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode, reply.headers);
      reply.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  proxy.on('upgrade', (req, socket, head) => {
    const path = strip(req);
    if (path === null) return socket.destroy();
    const upstream = net.connect(port, '127.0.0.1', () => {
      const lines = Object.entries(req.headers).map(([k, v]) => `${k}: ${v}`);
      upstream.write(`GET ${path} HTTP/1.1\r\n${lines.join('\r\n')}\r\n\r\n`);
      upstream.write(head);
      upstream.pipe(socket).pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  proxy.strayed = strayed;
  proxy.origin = `http://127.0.0.1:${proxy.address().port}`;
  return proxy;
}

describe('behind a reverse proxy below a path', () => {
  it('pairs, loads, sends and gets live events through the prefix only', async () => {
    const email = 'prefix@example.com';
    await server.createUser(email);
    const desktop = await server.signIn(email);
    await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'до прокси'));
    const pair = (await server.request('POST', '/v1/pairing/create', { token: desktop.token, json: {} })).data
      .pair_token;
    const proxy = await prefixProxy(server.port, '/q/');
    const page = await newPage(browser, server);
    try {
      await page.goto(`${proxy.origin}/q/app/#pair=${encodeURIComponent(pair)}&key=${desktop.key}`);
      await page.waitForSelector('#main:not([hidden]) #list .card');
      await page.waitForSelector('#status.online');
      const clip = await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'через сокет'));
      await page.waitForSelector(`#list .card[data-id="${clip.id}"]`);
      await page.fill('#composer-text', 'из браузера');
      await page.click('#send');
      await page.waitForFunction(() =>
        [...document.querySelectorAll('#list .card-text')].some((c) => c.textContent === 'из браузера')
      );
      assert.deepEqual(proxy.strayed, []);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
      proxy.closeAllConnections();
      await new Promise((resolve) => proxy.close(resolve));
    }
  });
});

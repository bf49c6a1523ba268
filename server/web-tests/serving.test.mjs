// How the server hands out the page, and what the page says where the
// browser gives it no WebCrypto.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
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

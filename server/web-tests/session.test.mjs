// Signing in, pairing through the link's fragment, and signing out.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PASSWORD, Server, cardTexts, launchBrowser, newPage, sealWithTool, signInPage } from './harness.mjs';

let server;
let browser;
let desktop;
const email = 'pair@example.com';

before(async () => {
  server = await Server.start();
  browser = await launchBrowser();
  await server.createUser(email);
  desktop = await server.signIn(email);
  await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'видно после привязки'));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const storedSession = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('quillora');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const store = db.transaction('session').objectStore('session');
          const out = {};
          const names = ['token', 'key'];
          let left = names.length;
          for (const name of names) {
            const get = store.get(name);
            get.onsuccess = () => {
              const v = get.result;
              out[name] =
                v instanceof CryptoKey
                  ? { type: v.type, algorithm: v.algorithm.name, extractable: v.extractable, usages: v.usages }
                  : v ?? null;
              if (--left === 0) {
                db.close();
                resolve(out);
              }
            };
          }
        };
      })
  );

async function pairingToken() {
  const reply = await server.request('POST', '/v1/pairing/create', { token: desktop.token, json: {} });
  assert.equal(reply.status, 200);
  return reply.data.pair_token;
}

describe('pairing through the link', () => {
  it('signs in, keeps the key unexportable, and takes the fragment out of the address', async () => {
    const page = await newPage(browser, server, { width: 390, height: 844 });
    const pair = await pairingToken();
    await page.goto(`${server.app}#pair=${encodeURIComponent(pair)}&key=${desktop.key}`);
    await page.waitForSelector('#main:not([hidden]) #list .card');
    assert.deepEqual((await cardTexts(page)).map((c) => c.text), ['видно после привязки']);
    assert.equal(page.url(), server.app);
    assert.equal(await page.evaluate(() => location.hash), '');
    const stored = await storedSession(page);
    assert.deepEqual(stored.key, { type: 'secret', algorithm: 'AES-GCM', extractable: false, usages: ['encrypt', 'decrypt'] });
    assert.equal(typeof stored.token, 'string');
    // The pair token served once; the device it made is a device of the account.
    const devices = (await server.request('GET', '/v1/devices', { token: desktop.token })).data;
    assert.equal(devices.length, 2);
    // A reload signs in from what was kept.
    await page.reload();
    await page.waitForSelector('#main:not([hidden]) #list .card');
    await page.context().close();
  });

  it('a link opened in a tab already on the page pairs too', async () => {
    const page = await newPage(browser, server);
    await page.goto(server.app);
    await page.waitForSelector('#signin:not([hidden])');
    const pair = await pairingToken();
    // Only the fragment changes: no new load of the page.
    await page.evaluate((hash) => { location.hash = hash; }, `pair=${encodeURIComponent(pair)}&key=${desktop.key}`);
    await page.waitForSelector('#main:not([hidden]) #list .card');
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(typeof (await storedSession(page)).token, 'string');
    await page.context().close();
  });

  it('a used or unknown pair token is refused and the fragment still goes', async () => {
    const page = await newPage(browser, server);
    await page.goto(`${server.app}#pair=unknown-token&key=${desktop.key}`);
    await page.waitForFunction(() => document.querySelector('#signin-error').textContent.length > 8);
    assert.equal(await page.textContent('#signin-error'), 'Код привязки недействителен или устарел');
    assert.equal(page.url(), server.app);
    assert.equal((await storedSession(page)).token, null);
    await page.context().close();
  });
});

describe('signing in and out', () => {
  it('a wrong password is told in Russian and nothing is kept', async () => {
    const page = await newPage(browser, server);
    await page.goto(server.app);
    await page.fill('#email', email);
    await page.fill('#password', 'wrong password');
    await page.click('#signin-submit');
    await page.waitForFunction(() => document.querySelector('#signin-error').textContent.length > 0);
    assert.match(await page.textContent('#signin-error'), /[а-яё]/i);
    assert.equal(await page.isVisible('#main'), false);
    assert.deepEqual(await storedSession(page), { token: null, key: null });
    await page.context().close();
  });

  it('signing out forgets the key and the token, and the token stops working', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForSelector('#list .card');
    const { token } = await storedSession(page);
    assert.equal((await server.request('GET', '/v1/account/limits', { token })).status, 200);
    const revoked = page.waitForResponse((r) => r.request().method() === 'DELETE');
    await page.click('#signout');
    await page.waitForSelector('#signin:not([hidden])');
    assert.deepEqual(await storedSession(page), { token: null, key: null });
    assert.equal(await page.$('#list .card'), null);
    await revoked;
    await page.reload();
    await page.waitForSelector('#signin:not([hidden])');
    assert.equal((await server.request('GET', '/v1/account/limits', { token })).status, 401);
    // The other devices stay signed in.
    assert.equal((await server.request('GET', '/v1/account/limits', { token: desktop.token })).status, 200);
    await page.context().close();
  });

  it('a server that never answers the revocation does not keep the session', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForSelector('#list .card');
    const revoked = [];
    await page.route('**/v1/devices/**', (route) => revoked.push(route.request().method()));
    await page.click('#signout');
    await page.waitForSelector('#signin:not([hidden])');
    assert.deepEqual(await storedSession(page), { token: null, key: null });
    assert.equal(await page.$('#list .card'), null);
    assert.deepEqual(revoked, ['DELETE']);
    await page.context().close();
  });

  it('a half-typed text does not outlive sign-out', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.fill('#composer-text', 'не для следующего');
    await page.click('#signout');
    await page.waitForSelector('#signin:not([hidden])');
    await page.fill('#email', email);
    await page.fill('#password', PASSWORD);
    await page.click('#signin-submit');
    await page.waitForSelector('#main:not([hidden])');
    assert.equal(await page.inputValue('#composer-text'), '');
    await page.context().close();
  });
});

describe('pairing over a kept session', () => {
  // Another account's session must lose its token on the server; the same
  // account's pairing reuses this browser's device, which must keep working.
  const rows = [
    ['another account', 'other@example.com', false],
    ['the same account', email, true],
  ];
  for (const [name, account, same] of rows) {
    it(name, async () => {
      if (!same) await server.createUser(account);
      const page = await newPage(browser, server);
      await signInPage(page, server, account);
      const { token: old } = await storedSession(page);
      // Revocations the page starts, awaited to their answers below.
      const deletions = [];
      page.on('request', (r) => r.method() === 'DELETE' && deletions.push(r.response()));
      const pair = await pairingToken();
      // A new load, as when the link opens: only the fragment differs.
      await page.goto('about:blank');
      await page.goto(`${server.app}#pair=${encodeURIComponent(pair)}&key=${desktop.key}`);
      await page.waitForSelector('#main:not([hidden]) #list .card');
      await Promise.all(deletions);
      const { token } = await storedSession(page);
      const status = async (t) => (await server.request('GET', '/v1/account/limits', { token: t })).status;
      assert.equal(await status(token), 200);
      if (!same) assert.equal(await status(old), 401);
      const devices = (await server.request('GET', '/v1/devices', { token: desktop.token })).data;
      assert.ok(devices.some((d) => d.platform === 'web'));
      await page.context().close();
    });
  }
});

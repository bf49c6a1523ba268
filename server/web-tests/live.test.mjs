// What another device does reaches the open page through the socket, and a
// tap on "Копировать" puts the clip on the clipboard.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  Server,
  launchBrowser,
  newPage,
  sealWithHtml,
  sealWithTool,
  signInPage,
} from './harness.mjs';

let server;
let browser;
let desktop;
let page;
const email = 'live@example.com';

before(async () => {
  server = await Server.start();
  browser = await launchBrowser();
  await server.createUser(email);
  desktop = await server.signIn(email);
  await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'первая запись'));
  page = await newPage(browser, server);
  await signInPage(page, server, email);
  await page.waitForSelector('#status.online');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const topText = () => page.$eval('#list .card', (c) => c.querySelector('.card-text')?.textContent);

describe('live events from another device', () => {
  it('a text copied on the desktop appears on top without a reload', async () => {
    const before = await page.evaluate(() => performance.getEntriesByType('navigation').length);
    const clip = await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'скопировано на ПК 📋'));
    await page.waitForSelector(`#list .card[data-id="${clip.id}"]`);
    assert.equal(await topText(), 'скопировано на ПК 📋');
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), before);
  });

  it('a favourite and a deletion made elsewhere show at once', async () => {
    const clip = await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'удалят с ПК'));
    await page.waitForSelector(`#list .card[data-id="${clip.id}"]`);
    await server.request('PATCH', `/v1/clips/${clip.id}/favorite`, {
      token: desktop.token,
      json: { favorite: true, hotkey: '' },
    });
    await page.waitForSelector(`#list .card[data-id="${clip.id}"] .fav-btn.active`);
    await server.request('PATCH', `/v1/clips/${clip.id}/favorite`, {
      token: desktop.token,
      json: { favorite: false, hotkey: '' },
    });
    await page.waitForSelector(`#list .card[data-id="${clip.id}"] .fav-btn:not(.active)`);
    await server.request('DELETE', `/v1/clips/${clip.id}`, { token: desktop.token });
    await page.waitForSelector(`#list .card[data-id="${clip.id}"]`, { state: 'detached' });
  });

  it('after the server restarts the socket comes back and events flow again', async () => {
    const port = server.port;
    await server.restart();
    assert.equal(server.port, port);
    await page.waitForSelector('#status.online');
    const clip = await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'после перезапуска'));
    await page.waitForSelector(`#list .card[data-id="${clip.id}"]`);
  });
});

describe('copy with one tap', () => {
  const cases = [
    ['a plain text with emoji, RTL and line breaks', 'строка 1\nשלום 🎉\n\tконец', ''],
    ['a text with its HTML form', 'жирный текст', '<b>жирный</b> текст'],
    // Near the largest sealed text the server takes (900 KiB of Base64).
    ['a text of 630 KB', 'abc ёж 🦔\n'.repeat(45000), ''],
  ];
  for (const [name, text, html] of cases) {
    it(name, async () => {
      const sealed = html ? await sealWithHtml(desktop.key, text, html) : await sealWithTool(desktop.key, text);
      const clip = await server.postSealed(desktop.token, sealed);
      const card = `#list .card[data-id="${clip.id}"]`;
      await page.waitForSelector(card);
      await page.evaluate(() => navigator.clipboard.writeText('старое содержимое'));
      await page.click(`${card} .copy-btn`);
      await page.waitForSelector(`${card} .copy-btn.done`);
      const read = await page.evaluate(async () => {
        const out = {};
        for (const item of await navigator.clipboard.read())
          for (const type of item.types) out[type] = await (await item.getType(type)).text();
        return out;
      });
      assert.equal(read['text/plain'], text);
      if (html) assert.ok(read['text/html'].includes(html), read['text/html']);
      else assert.equal(read['text/html'], undefined);
    });
  }
});

describe('copy of a picture', () => {
  it('puts the full picture on the clipboard as PNG', async () => {
    // Wider than the server's previews (480 pixels at most), so that a preview
    // in its place would show.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAlgAAAACCAIAAAALjjUzAAAAI0lEQVR42u3QAQ0AAAgDoCcxif1nLIOcjQTkZgGgVhQA0OwBOVJPrFz6/MIAAAAASUVORK5CYII=',
      'base64'
    );
    const form = new FormData();
    form.append('file', new Blob([png], { type: 'image/png' }), 'кадр.png');
    const clip = (await server.request('POST', '/v1/clips/file', { token: desktop.token, form })).data;
    const card = `#list .card[data-id="${clip.id}"]`;
    await page.waitForSelector(`${card} canvas.ready`);
    await page.evaluate(() => navigator.clipboard.writeText('старое содержимое'));
    await page.click(`${card} .copy-btn`);
    await page.waitForSelector(`${card} .copy-btn.done`);
    const read = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      const bitmap = await createImageBitmap(await item.getType('image/png'));
      return { types: item.types, width: bitmap.width, height: bitmap.height };
    });
    assert.deepEqual(read, { types: ['image/png'], width: 600, height: 2 });
  });
});

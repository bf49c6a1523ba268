// The history as the page shows it: texts the program sealed, damaged
// clips, paging, search, tabs, favourites, deletion and sending.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  Server,
  cardTexts,
  launchBrowser,
  newPage,
  openWithTool,
  randomKeyText,
  sealWithHtml,
  sealWithTool,
  signInPage,
} from './harness.mjs';

const PLACEHOLDER = 'Не удалось расшифровать запись';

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

async function account(email) {
  await server.createUser(email);
  return server.signIn(email);
}

async function upload(token, path, name, type, bytes) {
  const form = new FormData();
  form.append('file', new Blob([bytes], { type }), name);
  const reply = await server.request('POST', path, { token, form });
  assert.equal(reply.status, 200);
  return reply.data;
}

async function serverClips(token) {
  return (await server.request('GET', '/v1/clips?limit=100', { token })).data;
}

describe('texts in the history', () => {
  const email = 'texts@example.com';
  let desktop;
  const shown = [
    ['Привет из программы', ''],
    ['👩‍💻 эмодзи 🎉 и 👍🏽', ''],
    ['שלום עולם — right to left', ''],
    ['<img src=x id=injected onerror="window.pwned=1">', '<script>window.pwned=2</script><b>жирный</b>'],
    ['строка 1\nстрока 2\n\tотступ', ''],
  ];

  before(async () => {
    desktop = await account(email);
    // Oldest first: the page shows the newest on top.
    for (const [text, html] of shown)
      await server.postSealed(
        desktop.token,
        html ? await sealWithHtml(desktop.key, text, html) : await sealWithTool(desktop.key, text)
      );
    const tampered = await sealWithTool(desktop.key, 'подменённый тег');
    const bytes = Buffer.from(tampered.encrypted_payload, 'base64');
    bytes[bytes.length - 1] ^= 0x80;
    await server.postSealed(desktop.token, { ...tampered, encrypted_payload: bytes.toString('base64') });
    await server.postSealed(desktop.token, await sealWithTool(randomKeyText(), 'чужой ключ'));
  });

  it('shows the program texts as text, damaged clips as a placeholder, never markup', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForFunction((n) => document.querySelectorAll('#list .card').length === n, shown.length + 2);
    const cards = await cardTexts(page);
    assert.deepEqual(
      cards.map((c) => (c.sealed ? PLACEHOLDER : c.text)),
      [PLACEHOLDER, PLACEHOLDER, ...shown.map(([text]) => text).reverse()]
    );
    const sealedCard = await page.$$eval('#list .card', (c) => c.slice(0, 2).map((x) => x.textContent));
    for (const text of sealedCard) {
      assert.ok(text.includes(PLACEHOLDER));
      assert.ok(!/[A-Za-z0-9+/]{24,}/.test(text), `raw bytes on screen: ${text}`);
    }
    assert.equal(await page.$('#injected'), null);
    assert.equal(await page.$('#list script, #list b'), null);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    // A damaged clip cannot be copied.
    assert.equal(await page.$eval('#list .card .copy-btn', (b) => b.disabled), true);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('paging and search through 200 clips', () => {
  const email = 'pages@example.com';
  let desktop;

  before(async () => {
    desktop = await account(email);
    for (let i = 1; i <= 200; i++)
      await server.postSealed(desktop.token, await sealWithTool(desktop.key, `запись ${i}`));
  });

  it('loads pages as the list is scrolled, newest first, each clip once', async () => {
    const page = await newPage(browser, server, { width: 390, height: 844 });
    await signInPage(page, server, email);
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length >= 24);
    const first = (await cardTexts(page)).length;
    assert.ok(first < 200, `all ${first} clips came without scrolling`);
    await page.waitForFunction(() => {
      window.scrollTo(0, document.body.scrollHeight);
      return document.querySelectorAll('#list .card').length === 200 && document.querySelector('#more').hidden;
    }, null, { polling: 100, timeout: 60000 });
    const cards = await cardTexts(page);
    assert.deepEqual(
      cards.map((c) => c.text),
      Array.from({ length: 200 }, (_, i) => `запись ${200 - i}`)
    );
    assert.equal(new Set(cards.map((c) => c.id)).size, 200);
    await page.context().close();
  });

  it('search finds texts beyond the loaded pages, and clearing it brings the list back', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForSelector('#list .card');
    await page.fill('#search', 'ЗАПИСЬ 17');
    const expected = ['запись 179', ...Array.from({ length: 9 }, (_, i) => `запись ${178 - i}`), 'запись 17'];
    await page.waitForFunction(
      (n) => document.querySelectorAll('#list .card').length === n && document.querySelector('#more').hidden,
      expected.length,
      { timeout: 60000 }
    );
    assert.deepEqual((await cardTexts(page)).map((c) => c.text), expected);
    await page.fill('#search', 'нет такого текста');
    await page.waitForSelector('#empty:not([hidden])');
    assert.equal(await page.textContent('#empty'), 'Ничего не найдено');
    await page.fill('#search', '');
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 200);
    await page.context().close();
  });
});

describe('tabs, favourites, deletion, sending', () => {
  const email = 'actions@example.com';
  let desktop;
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
    'base64'
  );

  before(async () => {
    desktop = await account(email);
    await server.postSealed(desktop.token, await sealWithTool(desktop.key, 'текст для вкладок'));
    await upload(desktop.token, '/v1/clips/file', 'снимок.png', 'image/png', png);
    await upload(desktop.token, '/v1/clips/attachment', 'отчёт.txt', 'text/plain', Buffer.from('содержимое отчёта'));
  });

  it('each tab shows its own kind', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 3);
    const kinds = async (tab) => {
      await page.click(`.tab[data-view="${tab}"]`);
      await page.waitForFunction(() => document.querySelector('#more').hidden);
      return page.$$eval('#list .card', (cards) => cards.map((c) => c.className.match(/kind-(\w+)/)[1]));
    };
    assert.deepEqual(await kinds('text'), ['text']);
    assert.deepEqual(await kinds('image'), ['file']);
    assert.deepEqual(await kinds('attachment'), ['attachment']);
    assert.deepEqual(await kinds('favorite'), []);
    assert.deepEqual(await kinds('all'), ['attachment', 'file', 'text']);
    // The picture is drawn from its preview.
    await page.waitForSelector('.kind-file canvas.ready');
    await page.context().close();
  });

  it('a favourite is kept on the server, shown in its tab, and not deleted', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForSelector('.kind-text');
    await page.click('.kind-text .fav-btn');
    await page.waitForSelector('.kind-text .fav-btn.active');
    const text = (await serverClips(desktop.token)).find((c) => c.kind === 'text');
    assert.equal(text.is_favorite, true);
    await page.click('.tab[data-view="favorite"]');
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 1);
    assert.deepEqual((await cardTexts(page)).map((c) => c.text), ['текст для вкладок']);
    await page.click('.kind-text .delete-btn');
    await page.waitForSelector('#toast.visible');
    assert.equal(await page.textContent('#toast'), 'Сначала уберите запись из избранного, затем удалите её');
    assert.ok((await serverClips(desktop.token)).some((c) => c.id === text.id));
    await page.click('.kind-text .fav-btn');
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 0);
    assert.equal((await serverClips(desktop.token)).find((c) => c.id === text.id).is_favorite, false);
    await page.context().close();
  });

  it('deleting removes the clip on the server and on screen', async () => {
    const page = await newPage(browser, server);
    await signInPage(page, server, email);
    await page.waitForSelector('.kind-attachment');
    await page.click('.kind-attachment .delete-btn');
    await page.waitForSelector('.kind-attachment', { state: 'detached' });
    assert.ok(!(await serverClips(desktop.token)).some((c) => c.kind === 'attachment'));
    await page.context().close();
  });

  it('a text sent from the page is sealed for the program, and a file arrives whole', async () => {
    const page = await newPage(browser, server, { width: 390, height: 844 });
    await signInPage(page, server, email);
    await page.waitForSelector('#list .card');
    const text = 'Из браузера: ёж 🦔 שלום\nвторая строка';
    await page.fill('#composer-text', text);
    await page.click('#send');
    await page.waitForFunction((t) => document.querySelector('#list .card .card-text')?.textContent === t, text);
    const newest = (await serverClips(desktop.token))[0];
    assert.equal(newest.kind, 'text');
    assert.equal(newest.text, undefined, 'the server got the text in the clear');
    assert.equal(await openWithTool(desktop.key, newest), text);

    await page.setInputFiles('#file-input', {
      name: 'заметки.bin',
      mimeType: 'application/octet-stream',
      buffer: Buffer.from([0, 1, 2, 255, 254]),
    });
    await page.waitForFunction(() => document.querySelector('#list .card .file-name')?.textContent === 'заметки.bin');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#list .card.kind-attachment .download-btn'),
    ]);
    assert.equal(download.suggestedFilename(), 'заметки.bin');
    const chunks = [];
    for await (const chunk of await download.createReadStream()) chunks.push(chunk);
    assert.deepEqual(Buffer.concat(chunks), Buffer.from([0, 1, 2, 255, 254]));

    // Larger than the server takes: refused here, with the reason.
    const before = (await serverClips(desktop.token)).length;
    await page.$eval('#composer-text', (box, n) => (box.value = 'длинный текст\n'.repeat(n)), 50000);
    await page.click('#send');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Текст слишком большой для облака');
    assert.equal((await serverClips(desktop.token)).length, before);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

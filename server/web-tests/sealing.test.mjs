// The page seals and opens texts exactly as the desktop program does.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  Server,
  launchBrowser,
  newPage,
  openWithTool,
  randomKeyText,
  sealWithTool,
} from './harness.mjs';

function mebibyteText() {
  const line = 'Съешь же ещё этих мягких французских булок 🥐 — שלום — done.\n';
  let text = line.repeat(Math.ceil((1 << 20) / Buffer.byteLength(line)));
  while (Buffer.byteLength(text) > 1 << 20) text = text.slice(0, -1);
  return text;
}

const TEXTS = [
  ['plain ASCII', 'hello, world'],
  ['Cyrillic', 'Привет, «мир» ё Ё'],
  ['emoji, a skin tone, a joined sequence and a flag', '👩‍💻 🎉 👍🏽 🇷🇺'],
  ['right-to-left and mixed direction', 'שלום עולם مرحبا بالعالم abc 123'],
  ['quotes, backslashes and control characters', '"a\\b"/\t\n\r\u0001\u001f\u007f\u2028\u2029'],
  ['markup kept as text', '<b onclick="x()">жирный</b> &amp;'],
  ['1 MiB', mebibyteText()],
];

let server;
let browser;
let page;

async function inPage(fn, arg) {
  return page.evaluate(fn, arg);
}

before(async () => {
  server = await Server.start();
  browser = await launchBrowser();
  page = await newPage(browser, server);
  await page.goto(server.app);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

describe('texts sealed by the program open in the page', () => {
  for (const [name, text] of TEXTS) {
    it(name, async () => {
      const key = randomKeyText();
      const sealed = await sealWithTool(key, text);
      const opened = await inPage(
        async ({ key, sealed }) => {
          const c = await import('/app/crypto.js');
          return c.openClip(await c.importKey(key), sealed);
        },
        { key, sealed }
      );
      assert.deepEqual(opened, { text, html: '' });
    });
  }
});

describe('texts sealed in the page open in the program', () => {
  const rows = [...TEXTS, ['a text with its HTML form', 'жирный', '<p><b>жирный</b></p>']];
  for (const [name, text, html = ''] of rows) {
    it(name, async () => {
      const key = randomKeyText();
      const sealed = await inPage(
        async ({ key, text, html }) => {
          const c = await import('/app/crypto.js');
          return c.sealClip(await c.importKey(key), text, html);
        },
        { key, text, html }
      );
      assert.deepEqual(Object.keys(sealed), ['encrypted_payload', 'encryption_nonce', 'encryption_version']);
      assert.equal(sealed.encryption_version, 1);
      assert.equal(Buffer.from(sealed.encryption_nonce, 'base64').length, 12);
      assert.equal(await openWithTool(key, sealed), text);
    });
  }

  it('every sealing draws a fresh nonce', async () => {
    const key = randomKeyText();
    const nonces = await inPage(async (key) => {
      const c = await import('/app/crypto.js');
      const k = await c.importKey(key);
      const out = [];
      for (let i = 0; i < 20; i++) out.push((await c.sealClip(k, 'одно и то же')).encryption_nonce);
      return out;
    }, key);
    assert.equal(new Set(nonces).size, nonces.length);
  });
});

describe('a clip that does not open gives nothing', () => {
  const cases = [
    ['a flipped bit in the tag', (s) => ({ ...s, encrypted_payload: flipLastBit(s.encrypted_payload) })],
    ['a flipped bit in the ciphertext', (s) => ({ ...s, encrypted_payload: flipFirstBit(s.encrypted_payload) })],
    ['another nonce', (s) => ({ ...s, encryption_nonce: Buffer.alloc(12, 7).toString('base64') })],
    ['a nonce of the wrong length', (s) => ({ ...s, encryption_nonce: Buffer.alloc(16).toString('base64') })],
    ['not Base64', (s) => ({ ...s, encrypted_payload: `${s.encrypted_payload.slice(0, -4)}!!!!` })],
    ['another key', (s) => s, randomKeyText()],
  ];
  for (const [name, damage, otherKey] of cases) {
    it(name, async () => {
      const key = randomKeyText();
      const sealed = damage(await sealWithTool(key, 'тайна'));
      const opened = await inPage(
        async ({ key, sealed }) => {
          const c = await import('/app/crypto.js');
          return c.openClip(await c.importKey(key), sealed);
        },
        { key: otherKey ?? key, sealed }
      );
      assert.equal(opened, null);
    });
  }
});

function flipLastBit(base64) {
  const bytes = Buffer.from(base64, 'base64');
  bytes[bytes.length - 1] ^= 1;
  return bytes.toString('base64');
}

function flipFirstBit(base64) {
  const bytes = Buffer.from(base64, 'base64');
  bytes[0] ^= 1;
  return bytes.toString('base64');
}

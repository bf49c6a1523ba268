// A real quillora-server on 127.0.0.1 with a fresh data folder, Debian's
// Chromium driven by playwright-core, and the program's own sealing code
// through clip_seal_tool.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const WEB_ROOT = path.join(ROOT, 'server', 'web');
const BUILD = process.env.QUILLORA_BUILD_DIR || path.join(ROOT, 'build');

function tool(name, variable) {
  const found =
    process.env[variable] ||
    [path.join(BUILD, 'server', name), path.join(BUILD, 'server', 'tests', name)].find((p) =>
      fs.existsSync(p)
    );
  if (!found) throw new Error(`${name} not found under ${BUILD}: build it first`);
  return found;
}

export const SERVER = () => tool('quillora-server', 'QUILLORA_SERVER');
export const SEAL_TOOL = () => tool('clip_seal_tool', 'QUILLORA_SEAL_TOOL');

export const PASSWORD = 'correct horse battery';
// A name that resolves to 127.0.0.1 but is no secure context for the browser.
export const INSECURE_HOST = 'quillora-insecure.test';

export class Server {
  static async start() {
    const server = new Server();
    server.data = fs.mkdtempSync(path.join(os.tmpdir(), 'quillora-web-'));
    await server.launch(0);
    return server;
  }

  async launch(port) {
    this.process = spawn(
      SERVER(),
      ['--data', this.data, '--listen', `127.0.0.1:${port}`, '--no-access-log', '--web-root', WEB_ROOT],
      { stdio: ['ignore', 'pipe', 'pipe'] }
    );
    this.process.stderr.on('data', () => {});
    const lines = readline.createInterface({ input: this.process.stdout });
    this.port = await new Promise((resolve, reject) => {
      this.process.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
      lines.on('line', (line) => {
        const match = /listening on http:\/\/[\d.]+:(\d+)/.exec(line);
        if (match) resolve(Number(match[1]));
      });
    });
    this.origin = `http://127.0.0.1:${this.port}`;
    this.app = `${this.origin}/app/`;
  }

  async halt() {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      const ended = new Promise((resolve) => this.process.once('exit', resolve));
      this.process.kill('SIGTERM');
      await ended;
    }
  }

  // The same data and port: what a client sees as a server that went away.
  async restart() {
    await this.halt();
    await this.launch(this.port);
  }

  async stop() {
    await this.halt();
    fs.rmSync(this.data, { recursive: true, force: true });
  }

  async createUser(email) {
    await run(SERVER(), ['admin', '--data', this.data, 'create-user', email, PASSWORD]);
  }

  async request(method, pathname, { token, json, form, headers = {} } = {}) {
    const all = { ...headers };
    if (token) all.Authorization = `Bearer ${token}`;
    let body;
    if (json !== undefined) {
      all['Content-Type'] = 'application/json';
      body = JSON.stringify(json);
    } else if (form) {
      body = form;
    }
    const response = await fetch(this.origin + pathname, { method, headers: all, body });
    const text = await response.text();
    let data = null;
    try {
      data = JSON.parse(text);
    } catch {
      data = text;
    }
    return { status: response.status, headers: response.headers, data };
  }

  // Another device of the account, as the desktop program signs in.
  async signIn(email, deviceKey = 'desktop', keyText = undefined) {
    const reply = await this.request('POST', '/v1/auth/login', {
      json: {
        email,
        password: PASSWORD,
        device_name: 'Рабочий ПК',
        device_key: deviceKey,
        platform: 'windows',
        encryption_key: keyText ?? randomKeyText(),
      },
    });
    if (reply.status !== 200) throw new Error(`sign-in: ${reply.status}`);
    return { token: reply.data.token, key: reply.data.encryption_key };
  }

  async postSealed(token, sealed, category = 'other') {
    const reply = await this.request('POST', '/v1/clips/text', {
      token,
      json: { ...sealed, category },
    });
    if (reply.status !== 200) throw new Error(`post text: ${reply.status} ${JSON.stringify(reply.data)}`);
    return reply.data;
  }
}

export function randomKeyText() {
  return Buffer.from(crypto.getRandomValues(new Uint8Array(32))).toString('base64url');
}

// clip_seal_tool seal KEY < text: the body the program posts for the text;
// clip_seal_tool open KEY < event: the text, exactly, or exit status 1.
export async function sealWithTool(keyText, text) {
  return JSON.parse((await pipe(SEAL_TOOL(), ['seal', keyText], text)).toString('utf8'));
}

export async function openWithTool(keyText, event) {
  return (await pipe(SEAL_TOOL(), ['open', keyText], JSON.stringify(event))).toString('utf8');
}

// For a clip with an HTML form (the tool seals plain texts only): the page's
// own sealing, run here, whose agreement with the program the sealing tests show.
export async function sealWithHtml(keyText, text, html) {
  const { importKey, sealClip } = await import('../web/crypto.js');
  return sealClip(await importKey(keyText), text, html);
}

function pipe(file, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('exit', (code) =>
      code === 0
        ? resolve(Buffer.concat(out))
        : reject(new Error(`${path.basename(file)} ${args[0]}: ${code} ${Buffer.concat(err)}`))
    );
    child.stdin.end(input);
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUILLORA_CHROMIUM || '/usr/bin/chromium',
    // playwright-core gives every launch a fresh temporary profile.
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`,
    ],
  });
}

// A fresh browser profile's context with the clipboard allowed, and page
// errors collected so that a test can check none happened.
export async function newPage(browser, server, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, locale: 'ru-RU' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  return page;
}

export async function signInPage(page, server, email) {
  await page.goto(server.app);
  await page.fill('#email', email);
  await page.fill('#password', PASSWORD);
  await page.click('#signin-submit');
  await page.waitForSelector('#main:not([hidden])');
}

export async function cardTexts(page) {
  return page.$$eval('#list .card', (cards) =>
    cards.map((c) => ({
      id: c.dataset.id,
      text: c.querySelector('.card-text')?.textContent ?? null,
      sealed: !!c.querySelector('.sealed'),
    }))
  );
}

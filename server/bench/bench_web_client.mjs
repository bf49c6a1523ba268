// Figures for the browser client: the first 24 clips on screen after a cold
// page load (session kept, HTTP cache emptied) on loopback, and the bytes of
// JavaScript and CSS the page loads. Needs `npm ci` in server/web-tests.
//   node server/bench/bench_web_client.mjs [runs]
import fs from 'node:fs';
import path from 'node:path';
import { Server, WEB_ROOT, launchBrowser, newPage, signInPage } from '../web-tests/harness.mjs';
import { importKey, sealClip } from '../web/crypto.js';

const RUNS = Number(process.argv[2] || 15);
const CLIPS = 300;

function sourceBytes(dir) {
  let total = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) total += sourceBytes(full);
    else if (/\.(js|css)$/.test(entry.name)) total += fs.statSync(full).size;
  }
  return total;
}

const server = await Server.start();
const browser = await launchBrowser();
try {
  const email = 'bench@example.com';
  await server.createUser(email);
  const desktop = await server.signIn(email);
  const key = await importKey(desktop.key);
  for (let i = 0; i < CLIPS; i++) {
    const text = `Запись ${i}: ${'съешь же ещё этих мягких французских булок '.repeat(1 + (i % 6))}`;
    await server.postSealed(desktop.token, await sealClip(key, text));
  }

  const page = await newPage(browser, server, { width: 1280, height: 800 });
  await signInPage(page, server, email);
  await page.waitForFunction(() => document.querySelectorAll('#list .card').length >= 24);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');

  const times = [];
  for (let run = 0; run < RUNS; run++) {
    await cdp.send('Network.clearBrowserCache');
    await page.goto('about:blank');
    await page.goto(server.app);
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const done = () => {
            const mark = performance.getEntriesByName('quillora-first-page')[0];
            if (mark && document.querySelectorAll('#list .card').length >= 24) resolve(mark.startTime);
            else requestAnimationFrame(done);
          };
          done();
        })
    );
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const bytes = sourceBytes(WEB_ROOT);
  console.log(`first 24 clips on screen, cold load, ${RUNS} runs over ${CLIPS} clips:`);
  console.log(`  median ${median.toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms (target < 300 ms)`);
  console.log(`JavaScript + CSS: ${bytes} bytes = ${(bytes / 1024).toFixed(1)} KiB (target < 100 KB)`);
} finally {
  await browser.close();
  await server.stop();
}

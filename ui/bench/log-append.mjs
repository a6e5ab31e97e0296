// Measures the page's two speed goals:
//  - scripts and stylesheet together, gzipped (goal: under 60 KB), the QR
//    library's script (fetched when the page first draws a code) included;
//  - appending one log line while the logs view shows 500 lines (goal: under
//    one frame, 16.7 ms), timed in Chromium with performance marks from the
//    event's arrival until the new row is laid out.
// Run after `npm run build`: npm run bench
import { readFile } from 'node:fs/promises';
import { gzipSync } from 'node:zlib';
import { launchChromium, serveBuiltPage } from '../tests/browser.js';
import { installFakeHost } from '../tests/fake-host.js';

const ROUNDS = 200;
const FRAME_MS = 1000 / 60;

async function bundleSize() {
  const dist = new URL('../dist/', import.meta.url);
  const files = ['app.js', 'qr.js', 'app.css'];
  const sizes = await Promise.all(files.map(async (name) => gzipSync(await readFile(new URL(name, dist)), { level: 9 }).length));
  return Object.fromEntries(files.map((name, i) => [name, sizes[i]]));
}

async function appendTimes() {
  const server = await serveBuiltPage();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 480, height: 640 } });
    await page.addInitScript(installFakeHost, {
      replies: { get_config: { result: { setup_completed: true } }, get_logs: { result: [] } },
    });
    await page.goto(server.url);
    await page.getByRole('button', { name: '日志', exact: true }).click();
    return await page.evaluate(async (rounds) => {
      const line = (n) => ({ timestamp: '12:00:00', source: 'bridge', level: 'info', message: `bench line ${n} `.repeat(4) });
      for (let n = 0; n < 500; n++) window.__fake.emit('log-entry', line(n));
      const area = document.querySelector('.logs-area');
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
      await nextFrame();
      const times = [];
      for (let n = 0; n < rounds; n++) {
        performance.mark('append-start');
        window.__fake.emit('log-entry', line(500 + n));
        // The page renders in a microtask queued by the event; this one runs after it.
        await new Promise((resolve) => queueMicrotask(resolve));
        if (area.lastElementChild.previousElementSibling.textContent.indexOf(`bench line ${500 + n}`) < 0) {
          throw new Error('the new line was not rendered');
        }
        void area.scrollHeight; // forces style and layout of the new row
        performance.mark('append-end');
        times.push(performance.measure('append', 'append-start', 'append-end').duration);
        await nextFrame();
      }
      if (document.querySelectorAll('.log-row').length !== 500) throw new Error('the view does not show 500 lines');
      return times;
    }, ROUNDS);
  } finally {
    await browser.close();
    await server.close();
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

const sizes = await bundleSize();
const total = sizes['app.js'] + sizes['qr.js'] + sizes['app.css'];
console.log(`gzipped: app.js ${(sizes['app.js'] / 1024).toFixed(1)} KB + qr.js ${(sizes['qr.js'] / 1024).toFixed(1)} KB + app.css ${(sizes['app.css'] / 1024).toFixed(1)} KB = ${(total / 1024).toFixed(1)} KB (goal < 60 KB)`);

const times = (await appendTimes()).sort((a, b) => a - b);
console.log(
  `append one line to 500 shown, ${times.length} rounds: median ${percentile(times, 0.5).toFixed(2)} ms, ` +
    `p95 ${percentile(times, 0.95).toFixed(2)} ms, max ${times.at(-1).toFixed(2)} ms (goal < ${FRAME_MS.toFixed(1)} ms)`,
);

// The dashboard's live view with the page open in a real browser (Debian's
// chromium, headless): the server's CPU while the screen is still, and how
// many frames reach the page while a 200x200 region changes 30 times a
// second. The screen shows the realistic desktop of tests/tools/xpattern.
// Prints figures; asserts nothing.
//
//   DISPLAY=:NN node bench/live_view.mjs [build/mirevo] [still seconds]
//
// Needs npm ci in tests/e2e (playwright-core) and chromium.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { startServer } from './server.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const BIN = process.argv[2] ?? `${ROOT}build/mirevo`;
const STILL = Number(process.argv[3] ?? 30);
const ANIMATED = 10;
const { chromium } = createRequire(`${ROOT}tests/e2e/package.json`)('playwright-core');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU seconds used so far by every thread of a process.
function cpuSeconds(pid) {
  let ticks = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    const f = readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8').split(') ')[1].split(' ');
    ticks += Number(f[11]) + Number(f[12]);
  }
  return ticks / 100;
}

const pattern = spawn(join(dirname(BIN), 'tests', 'xpattern'), ['desktop'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: pattern.stdout })[Symbol.asyncIterator]();
if (!(await lines.next()).value?.startsWith('ready')) throw new Error('xpattern did not start');

const { server, port } = await startServer(BIN);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
// Frames that reach the page: answers with an id it has not shown yet.
let framesShown = 0;
let partial = 0;
let lastId = null;
page.on('response', (r) => {
  const id = r.headers()['x-frame-id'];
  if (id === undefined || id === lastId) return;
  lastId = id;
  framesShown++;
  if (r.headers()['x-frame-rows'] !== undefined) partial++;
});
await page.goto(`http://127.0.0.1:${port}/`);
await page.waitForFunction(() => document.getElementById('screen').width > 0);
await sleep(3000);

let cpu0 = cpuSeconds(server.pid);
let shown0 = framesShown;
await sleep(STILL * 1000);
let cpu = cpuSeconds(server.pid) - cpu0;
let shown = framesShown - shown0;
console.log(`live view, still screen, ${STILL} s:`.padEnd(44) +
  `server CPU ${(100 * cpu / STILL).toFixed(2)} % of a core, ${shown} frames shown`);

// The animation: the region changes every 33 ms, each change drawn before
// the next is asked for.
let running = true;
const animation = (async () => {
  for (let i = 0; running; i++) {
    const t = Date.now();
    pattern.stdin.write(`fill 1200 700 200 200 ${i % 2 ? '3a6ea5' : 'e0a030'}\n`);
    await lines.next();
    await sleep(Math.max(0, 33 - (Date.now() - t)));
  }
})();
await sleep(500);
cpu0 = cpuSeconds(server.pid);
shown0 = framesShown;
const partial0 = partial;
await sleep(ANIMATED * 1000);
cpu = cpuSeconds(server.pid) - cpu0;
shown = framesShown - shown0;
const rowsOnly = partial - partial0;
running = false;
await animation;
console.log(`live view, 200x200 changing 30/s, ${ANIMATED} s:`.padEnd(44) +
  `${(shown / ANIMATED).toFixed(1)} frames/s reach the page (${rowsOnly} of ${shown} only the changed rows), ` +
  `server CPU ${(100 * cpu / ANIMATED).toFixed(1)} % of a core`);

await browser.close();
server.stdin.end();
pattern.stdin.end();

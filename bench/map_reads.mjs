// When each toolkit reads the keyboard map after mirevo remaps spare key
// codes, on X11: type_text of ten Hangul syllables the map lacks (a fresh set
// each time, so every one is remapped) into each application of the test
// table, while tests/tools/xmapreads watches through RECORD when the focused
// application asks for the map after each change. An application that reads
// at once ("whole") is what the batch's first key waits for; one that reads
// by key range (Xlib) reads when it looks up its next key. Prints, per
// application: the changes seen, how it reads, and the median and slowest
// delay from a change to its read.
//
//   DISPLAY=:NN node bench/map_reads.mjs [build/mirevo] [texts]
import { spawn } from 'node:child_process';

if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :74 -screen 0 2880x1800x24)');
  process.exit(2);
}
if (process.argv[2]) process.env.MIREVO_BIN = process.argv[2];
const TEXTS = Number(process.argv[3] ?? 4);
const { startClient, textOf, TOOLS } = await import('../tests/e2e/lib.mjs');
const { drivers, fresh } = await import('./x11_apps.mjs');

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[(s.length - 1) >> 1] : NaN; };

console.log('application: changes, reads (whole / by key range / none), delay change → read: median, slowest (ms), texts exact');
for (const [label, make] of drivers('MAP_READS_APPS')) {
  const app = make();
  await app.start();
  const server = await startClient();
  const call = async (name, args) => textOf(await server.client.callTool({ name, arguments: args }));
  const watch = spawn(`${TOOLS}/xmapreads`, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  watch.stdout.setEncoding('utf8');
  watch.stdout.on('data', (d) => { out += d; });
  while (!out.startsWith('ready')) await new Promise((r) => setTimeout(r, 20));
  let exact = 0;
  for (let i = 0; i < TEXTS; i++) {
    const text = fresh();
    try { if (await app.receive(call, text, text) === text) exact++; } catch { /* counted as not exact */ }
  }
  await new Promise((r) => setTimeout(r, 300));
  watch.stdin.end();
  const lines = out.split('\n').slice(1).filter(Boolean).map((l) => JSON.parse(l));
  const read = lines.filter((l) => l.read_ms !== null);
  const whole = read.filter((l) => !l.parts).length;
  const delays = read.map((l) => l.read_ms);
  console.log(`${label}: ${lines.length}, ${whole} / ${read.length - whole} / ${lines.length - read.length}, ` +
    `${median(delays).toFixed(1)}, ${Math.max(...delays).toFixed(1)}, ${exact}/${TEXTS}`);
  await server.close();
  await app.close();
}
process.exit(0);

// Figures for a process's first moments, through raw JSON-RPC lines: spawn
// to the `initialize` answer; the first `screenshot` from its request, asked
// as fast as a client can after `initialize` and asked two seconds later;
// and how long the program takes to end (end of input, SIGTERM, SIGTERM
// during a drag) when it is ended right after `initialize`, while whatever
// it prepares at start is still under way. Medians over several processes.
//
//   node bench/first_moments.mjs [runs]    (after scripts/build.sh)
//
// As a 2-core machine sees it: run it under `taskset -c A,B` (the server,
// its Xvfb and the client inherit the two cores), with or without load on
// them. MIREVO_BIN / MIREVO_TOOLS point at another build; DISPLAY=:N uses a
// running X server instead of a private 2880x1800 Xvfb.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const ROOT = new URL('..', import.meta.url).pathname;
const BIN = process.env.MIREVO_BIN ?? `${ROOT}build/mirevo`;
const TOOLS = process.env.MIREVO_TOOLS ?? `${ROOT}build/tests`;
const RUNS = Number(process.argv[2] ?? 9);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];
process.on('exit', () => children.reverse().forEach((c) => c.kill('SIGKILL')));

async function privateXvfb() {
  let n = 190;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '2880x1800x24', '-nolisten', 'tcp', '-noreset'], { stdio: 'ignore' });
  children.push(x);
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
  return `:${n}`;
}

process.env.DISPLAY = process.env.DISPLAY || (await privateXvfb());
const pattern = spawn(`${TOOLS}/xpattern`, ['desktop'], { stdio: ['pipe', 'pipe', 'inherit'] });
children.push(pattern);
await new Promise((resolve, reject) => {
  pattern.on('exit', (code) => reject(new Error(`xpattern exited ${code}`)));
  createInterface({ input: pattern.stdout }).on('line', (l) => l.startsWith('ready') && resolve());
});

const { WAYLAND_DISPLAY, XDG_SESSION_TYPE, ...env } = process.env;

// One server: t0 its spawn; answer(id) resolves to the time its answer came.
function start() {
  const t0 = performance.now();
  const p = spawn(BIN, [], { env: { ...env, MIREVO_PORT: '0' }, stdio: ['pipe', 'pipe', 'ignore'] });
  const got = new Map();
  const waiting = new Map();
  let parts = [];
  p.stdout.on('data', (d) => {
    for (let i; (i = d.indexOf(10)) >= 0; d = d.subarray(i + 1)) {
      parts.push(d.subarray(0, i));
      const line = Buffer.concat(parts);
      parts = [];
      // The id is near the start; a screenshot's line is a megabyte.
      const id = Number(/"id":(\d+)/.exec(line.subarray(0, 64).toString() + line.subarray(-64).toString())?.[1]);
      const at = performance.now();
      got.set(id, at);
      waiting.get(id)?.(at);
    }
    if (d.length) parts.push(d);
  });
  const exited = new Promise((resolve) => p.on('exit', () => resolve(performance.now())));
  const send = (msg) => p.stdin.write(JSON.stringify({ jsonrpc: '2.0', ...msg }) + '\n');
  const answer = (id) => (got.has(id) ? Promise.resolve(got.get(id)) : new Promise((r) => waiting.set(id, r)));
  send({ id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
  send({ method: 'notifications/initialized' });
  return { p, t0, send, answer, exited };
}
const shot = (id) => ({ id, method: 'tools/call', params: { name: 'screenshot', arguments: {} } });

const figures = {
  'spawn to the initialize answer': [],
  'first screenshot from its request, asked at once after initialize': [],
  'first screenshot from its request, asked 2 s after start': [],
  'end of input right after initialize: to exit': [],
  'SIGTERM right after initialize: to exit': [],
  'SIGTERM 200 ms into a drag asked at once: to exit': [],
};
const add = (name, ms) => figures[name].push(ms);

for (let run = 0; run < RUNS; run++) {
  {
    const s = start();
    add('spawn to the initialize answer', (await s.answer(0)) - s.t0);
    const t = performance.now();
    s.send(shot(1));
    add('first screenshot from its request, asked at once after initialize', (await s.answer(1)) - t);
    s.p.stdin.end();
    await s.exited;
  }
  {
    const s = start();
    await s.answer(0);
    await sleep(2000);
    const t = performance.now();
    s.send(shot(1));
    add('first screenshot from its request, asked 2 s after start', (await s.answer(1)) - t);
    s.p.stdin.end();
    await s.exited;
  }
  {
    const s = start();
    await s.answer(0);
    const t = performance.now();
    s.p.stdin.end();
    add('end of input right after initialize: to exit', (await s.exited) - t);
  }
  {
    const s = start();
    await s.answer(0);
    const t = performance.now();
    s.p.kill('SIGTERM');
    add('SIGTERM right after initialize: to exit', (await s.exited) - t);
  }
  {
    const s = start();
    await s.answer(0);
    s.send({ id: 1, method: 'tools/call',
      params: { name: 'drag', arguments: { x1: 100, y1: 100, x2: 1200, y2: 800 } } });
    await sleep(200);
    const t = performance.now();
    s.p.kill('SIGTERM');
    add('SIGTERM 200 ms into a drag asked at once: to exit', (await s.exited) - t);
  }
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
console.log(`binary ${BIN}, display ${process.env.DISPLAY} (2880x1800, realistic synthetic desktop), ` +
  `CPUs allowed: ${readFileSync('/proc/self/status', 'utf8').match(/Cpus_allowed_list:\s*(\S+)/)[1]}, ` +
  `load average ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
for (const [name, v] of Object.entries(figures)) {
  console.log(`${name}: median ${median(v).toFixed(1)} ms, min ${Math.min(...v).toFixed(1)}, ` +
    `max ${Math.max(...v).toFixed(1)} (${v.length} processes)`);
}
process.exit(0);

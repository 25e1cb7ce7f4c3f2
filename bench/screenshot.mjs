// Figures for the whole `screenshot` tool call through stdio: the real
// binary, driven by the official MCP SDK client, on a 2880x1800 virtual X
// screen that shows a realistic synthetic desktop (tests/tools/xpattern).
// Also times the same call as raw JSON-RPC lines, without the SDK's own
// work, and sets the PNG's size against zlib level 6 on the same pixels.
//
//   node bench/screenshot.mjs [calls]      (after scripts/build.sh and
//                                           npm ci in tests/e2e)
// MIREVO_BIN / MIREVO_TOOLS point at another build; DISPLAY=:N uses a
// running X server instead of starting a private Xvfb.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const ROOT = new URL('..', import.meta.url).pathname;
process.env.MIREVO_BIN ??= `${ROOT}build/mirevo`;
process.env.MIREVO_TOOLS ??= `${ROOT}build/tests`;
const { startClient, serverEnv, BIN, TOOLS } = await import('../tests/e2e/lib.mjs');
const { decodePng, predict } = await import('../tests/e2e/png.mjs');

const CALLS = Number(process.argv[2] ?? 100);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];
process.on('exit', () => children.reverse().forEach((c) => c.kill()));

async function privateXvfb() {
  let n = 170;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '2880x1800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  children.push(x);
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
  return `:${n}`;
}

// CPU seconds a process has used so far, all its threads together.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in USER_HZ ticks
}

function stats(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(2)} ms, p90 ${q(0.9).toFixed(2)} ms, min ${s[0].toFixed(2)} ms (${s.length} calls)`;
}

// Size of a zlib stream at level 6 by the system's zlib (node bundles a
// fork whose output differs by a few per cent).
function zlib6(buf) {
  const py = 'import sys, zlib; print(len(zlib.compress(sys.stdin.buffer.read(), 6)))';
  return Number(execFileSync('python3', ['-c', py], { input: buf, encoding: 'utf8' }));
}

// The rows filtered the way libpng chooses by default (per row, the filter
// with the least sum of absolute values), so its level-6 size stands for
// "a PNG at zlib level 6".
function libpngStyleRows(img) {
  const { width, height, bpp, px } = img;
  const stride = width * bpp;
  const out = Buffer.alloc(height * (stride + 1));
  const cand = [0, 1, 2, 3, 4].map(() => Buffer.alloc(stride));
  const zero = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const cur = px.subarray(y * stride, (y + 1) * stride);
    const prev = y ? px.subarray((y - 1) * stride, y * stride) : zero;
    let best = 0;
    let bestSum = Infinity;
    for (let f = 0; f < 5; f++) {
      const row = cand[f];
      let sum = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const v = (cur[i] - predict(f, a, b, c)) & 255;
        row[i] = v;
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < bestSum) { bestSum = sum; best = f; }
    }
    out[y * (stride + 1)] = best;
    cand[best].copy(out, y * (stride + 1) + 1);
  }
  return out;
}

const display = process.env.DISPLAY || (await privateXvfb());
const xvfbPid = process.env.DISPLAY ? null : children[0].pid;
process.env.DISPLAY = display;
const pattern = spawn(`${TOOLS}/xpattern`, ['desktop'], { stdio: ['pipe', 'pipe', 'inherit'] });
children.push(pattern);
const geometry = await new Promise((resolve, reject) => {
  pattern.on('exit', (code) => reject(new Error(`xpattern exited ${code}`)));
  createInterface({ input: pattern.stdout }).on('line', (l) => l.startsWith('ready') && resolve(l.slice(6)));
});
console.log(`binary ${BIN}\ndisplay ${display} ${geometry}, realistic synthetic desktop`);

// Through the SDK client, as an assistant's client would call it.
// PNG whatever its size (no result limit), so the PNG's size can be set
// against zlib's and the figures stay those of one format.
const PNG_ONLY = { MIREVO_MAX_RESULT_BYTES: '0' };
const server = await startClient(PNG_ONLY);
let t = performance.now();
const first = await server.client.callTool({ name: 'screenshot', arguments: {} });
const firstMs = performance.now() - t;
if (first.isError) throw new Error(first.content[0].text);
const sdk = [];
for (let i = 0; i < CALLS; i++) {
  t = performance.now();
  await server.client.callTool({ name: 'screenshot', arguments: {} });
  sdk.push(performance.now() - t);
}
await server.close();

// Raw JSON-RPC lines over the same stdio, with no client library at all.
const raw = [];
let cpu;
{
  const p = spawn(BIN, [], { env: serverEnv(PNG_ONLY), stdio: ['pipe', 'pipe', 'ignore'] });
  children.push(p);
  const waiting = [];
  let parts = [];
  p.stdout.on('data', (d) => {
    for (let i; (i = d.indexOf(10)) >= 0; d = d.subarray(i + 1)) {
      parts.push(d.subarray(0, i));
      waiting.shift()(JSON.parse(Buffer.concat(parts).toString('utf8')));
      parts = [];
    }
    if (d.length) parts.push(d);
  });
  const call = (id, method, params) => new Promise((resolve) => {
    waiting.push(resolve);
    p.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
  });
  await call(0, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  p.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
  await call(1, 'tools/call', { name: 'screenshot', arguments: {} });
  const before = { server: cpuSeconds(p.pid), x: xvfbPid && cpuSeconds(xvfbPid), node: process.cpuUsage() };
  for (let i = 0; i < CALLS; i++) {
    t = performance.now();
    await call(2 + i, 'tools/call', { name: 'screenshot', arguments: {} });
    raw.push(performance.now() - t);
  }
  const node = process.cpuUsage(before.node);
  cpu = {
    server: ((cpuSeconds(p.pid) - before.server) * 1000) / CALLS,
    x: xvfbPid && ((cpuSeconds(xvfbPid) - before.x) * 1000) / CALLS,
    node: (node.user + node.system) / 1000 / CALLS,
  };
  p.stdin.end();
}

const png = Buffer.from(first.content[0].data, 'base64');
const img = decodePng(png);
// Signature, IHDR, IEND and one IDAT chunk's frame around the zlib stream.
const container = 8 + 25 + 12 + 12;
const sameRows = zlib6(img.filtered) + container;
const libpngRows = zlib6(libpngStyleRows(img)) + container;

console.log(`first call (measures the geometry too): ${firstMs.toFixed(2)} ms`);
console.log(`screenshot via MCP SDK client:  ${stats(sdk)}`);
console.log(`screenshot via raw JSON-RPC:    ${stats(raw)}`);
console.log(`CPU per raw call: server ${cpu.server.toFixed(1)} ms` +
  (cpu.x ? `, X server ${cpu.x.toFixed(1)} ms` : '') + `, this client ${cpu.node.toFixed(1)} ms` +
  ` (load average ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]} on ${(await import('node:os')).cpus().length} CPUs)`);
console.log(`image ${img.width}x${img.height}, PNG ${png.length} bytes (${(png.length / (img.width * img.height * 3) * 100).toFixed(1)} % of raw RGB)`);
console.log(`zlib level 6, libpng's default filter choice: ${libpngRows} bytes -> ours is ${((png.length / libpngRows - 1) * 100).toFixed(1)} % larger`);
console.log(`zlib level 6, our own filtered rows:          ${sameRows} bytes -> ours is ${((png.length / sameRows - 1) * 100).toFixed(1)} % larger`);
process.exit(0);

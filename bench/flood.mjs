// The stop stays reachable under a flood of dashboard connections. The
// server runs with `ulimit -n 1024` (the usual desktop limit) while another
// local process:
//   1. holds 2000 idle connections: a POST /control stop must still be
//      answered within 1 s;
//   2. opens 2000 connections that ask for /screen.png and never read: the
//      server's memory must stay under 300 MB and a stop be answered within
//      1 s; after they close, memory returns within 50 MB of where it began.
// Prints figures; exits 1 when a goal is missed.
//
//   DISPLAY=:NN node bench/flood.mjs [build/mirevo]
// This process needs more than 4000 descriptors (bench/run.sh raises it).
import net from 'node:net';
import http from 'node:http';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :74 -screen 0 2880x1800x24)');
  process.exit(2);
}
const BIN = process.argv[2] ?? 'build/mirevo';
const N = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const server = spawn('bash', ['-c', `ulimit -n 1024 && exec "${BIN}"`],
  { env: { ...process.env, MIREVO_PORT: '0' }, stdio: ['pipe', 'ignore', 'pipe'] });
let err = '';
server.stderr.on('data', (d) => { err += d; });
let port;
for (let i = 0; i < 200 && !port; i++) {
  port = Number(err.match(/127\.0\.0\.1:(\d+)/)?.[1]);
  await sleep(20);
}
if (!port) throw new Error(`no banner: ${err}`);

const rssMb = () => Number(readFileSync(`/proc/${server.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;

function control(action) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/control', agent: false, timeout: 30000 },
      (res) => { res.resume(); res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0 })); });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.end(JSON.stringify({ action }));
  });
}

async function openMany(n, first) {
  const socks = [];
  for (let i = 0; i < n; i++) {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.pause();  // never reads
    s.on('connect', () => { if (first) s.write(first); });
    socks.push(s);
    if (i % 200 === 199) await sleep(20);
  }
  await sleep(1000);
  return socks;
}

let missed = 0;
const report = (label, value, goal, ok) => {
  if (!ok) missed++;
  console.log(`${label.padEnd(58)}${value.padStart(12)}   goal ${goal}: ${ok ? 'met' : 'MISSED'}`);
};

await control('clear_stop');
// Where it starts: a dashboard that has served a frame, so the capture
// thread's kept buffers (shared-memory segment, scratch) count already.
await new Promise((resolve, reject) => {
  http.get({ host: '127.0.0.1', port, path: '/screen.png', agent: false }, (res) => { res.resume(); res.on('end', resolve); })
    .on('error', reject);
});
await sleep(200);
const rss0 = rssMb();
console.log(`dashboard on port ${port}, server RSS after its first frame ${rss0.toFixed(0)} MB`);

const idle = await openMany(N);
const a = await control('stop');
report(`stop with ${N} idle connections held`, `${a.ms.toFixed(1)} ms`, '≤ 1000 ms', a.status === 200 && a.ms <= 1000);
await control('clear_stop');
for (const s of idle) s.destroy();
await sleep(500);

const host = `Host: 127.0.0.1:${port}\r\n`;
const greedy = await openMany(N, `GET /screen.png HTTP/1.1\r\n${host}\r\n`);
await sleep(2000);
const rssFlood = rssMb();
const b = await control('stop');
report(`RSS with ${N} /screen.png clients that do not read`, `${rssFlood.toFixed(0)} MB`, '< 300 MB', rssFlood < 300);
report('stop meanwhile', `${b.ms.toFixed(1)} ms`, '≤ 1000 ms', b.status === 200 && b.ms <= 1000);
await control('clear_stop');
for (const s of greedy) s.destroy();
await sleep(3000);
const rssAfter = rssMb();
report('RSS after they closed, above the start', `${(rssAfter - rss0).toFixed(0)} MB`, '≤ 50 MB', rssAfter - rss0 <= 50);

server.stdin.end();
await new Promise((r) => server.on('exit', r));
console.log(missed ? `${missed} goal(s) missed` : 'every goal met');
process.exit(missed ? 1 : 0);

// Dashboard speed: the latency of one full-resolution frame, and how quickly
// the switches and the log answer while four clients poll "/screen.png" as
// fast as they can (wrk). Prints figures; asserts nothing.
//
//   DISPLAY=:NN node bench/dashboard.mjs [build/mirevo] [seconds]
//
// Needs a running X server on DISPLAY (e.g. Xvfb at 2880x1800) and wrk.
import { spawn, execFile } from 'node:child_process';
import http from 'node:http';
import { writeFileSync, rmSync } from 'node:fs';
import { startServer } from './server.mjs';

const BIN = process.argv[2] ?? new URL('../build/mirevo', import.meta.url).pathname;
const SECONDS = Number(process.argv[3] ?? 10);
if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :75 -screen 0 2880x1800x24)');
  process.exit(2);
}

const { server, port } = await startServer(BIN);

// A full-screen Tk window showing a synthetic 2880x1800-ish picture.
function showBusyPicture() {
  const [w, h] = [2880, 1800];
  const header = Buffer.from(`P6 ${w} ${h} 255\n`);
  const px = Buffer.alloc(w * h * 3);
  let seed = 1;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3;
      const band = Math.floor(y / 150) % 3;
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const noise = band === 1 && x < w / 2 ? seed & 0x3f : 0;  // a "photo" region
      const flat = band === 2 && (x >> 6) % 2;                   // "window" areas
      px[i] = flat ? 240 : (x * 255 / w + noise) & 0xff;
      px[i + 1] = flat ? 240 : (y * 255 / h + noise) & 0xff;
      px[i + 2] = flat ? 245 : ((x ^ y) & 0x1f) * 8;
    }
  }
  const file = `/tmp/mirevo-bench-${process.pid}.ppm`;
  writeFileSync(file, Buffer.concat([header, px]));
  const tk = [
    'import tkinter as tk, sys',
    'r = tk.Tk(); r.overrideredirect(True); r.geometry("+0+0")',
    'img = tk.PhotoImage(file=sys.argv[1]); tk.Label(r, image=img, bd=0).pack()',
    'r.mainloop()',
  ].join('\n');
  const p = spawn('python3', ['-c', tk, file], { stdio: 'ignore' });
  p.on('exit', () => rmSync(file, { force: true }));
  return p;
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function request(method, path, body) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const req = http.request({ host: '127.0.0.1', port, method, path, agent }, (res) => {
      let n = 0;
      res.on('data', (c) => { n += c.length; });
      res.on('end', () => resolve({ status: res.statusCode, bytes: n, ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return `n=${v.length} min=${v[0].toFixed(1)} median=${at(0.5).toFixed(1)} p95=${at(0.95).toFixed(1)} max=${v[v.length - 1].toFixed(1)} ms`;
}

// 1. One client, one frame after another: on the bare screen, then with a
//    busy picture over it (gradients, fine noise and flat areas, closer to a
//    real desktop than a black screen).
async function frames(label) {
  await request('GET', '/screen.png');  // warm-up
  const ms = [];
  let bytes = 0;
  for (let i = 0; i < 40; i++) {
    const r = await request('GET', '/screen.png');
    if (r.status !== 200) throw new Error(`screen.png answered ${r.status}`);
    ms.push(r.ms);
    bytes = r.bytes;
  }
  console.log(`screen.png alone, ${label} (${(bytes / 1024).toFixed(0)} KiB):`.padEnd(42) + summary(ms));
}
await frames('bare screen');
const picture = showBusyPicture();
await new Promise((r) => setTimeout(r, 3000));
await frames('busy picture');

// 2. Four connections hammering the screen; a fifth client probes the
//    control route (an empty body: a real request that changes nothing) and
//    the log, one request every 20 ms.
const wrk = new Promise((resolve) => {
  execFile('wrk', ['-t2', '-c4', `-d${SECONDS}s`, '--latency', `http://127.0.0.1:${port}/screen.png`],
    (err, stdout) => resolve(err ? `wrk failed: ${err.message}` : stdout));
});
await new Promise((r) => setTimeout(r, 500));
const control = [];
const log = [];
const until = Date.now() + (SECONDS - 1) * 1000;
while (Date.now() < until) {
  control.push((await request('POST', '/control', '')).ms);
  log.push((await request('GET', '/log')).ms);
  await new Promise((r) => setTimeout(r, 20));
}
const wrkOut = await wrk;
console.log(`POST /control under 4 screen pollers:    ${summary(control)}`);
console.log(`GET /log under 4 screen pollers:         ${summary(log)}`);
const rate = wrkOut.match(/Requests\/sec:\s*([\d.]+)/);
const lat = wrkOut.match(/Latency\s+([\d.]+\w+)\s+([\d.]+\w+)\s+([\d.]+\w+)/);
console.log(`screen.png with 4 pollers (wrk):         ${rate ? rate[1] : '?'} frames/s served, ` +
            `latency avg ${lat ? lat[1] : '?'} max ${lat ? lat[3] : '?'}`);

agent.destroy();
picture.kill();
server.stdin.end();
server.kill();

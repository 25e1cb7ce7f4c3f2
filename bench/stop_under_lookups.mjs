// The stop stays quick while new connections keep arriving and learning who
// owns each one is slow (a Mac searches every process of the user for the
// peer's socket). MIREVO_TEST_PEER_COST_MS stands in for that cost here (a
// test switch, which only the test build's mirevo_test reads).
// The person's dashboard holds a kept-alive connection (its owner known
// already) and presses stop and clear, one after the other, while another
// local process opens and closes connections without pause. Prints the
// median and the slowest answer; exits 1 when the slowest exceeds 1 s.
//
//   DISPLAY=:NN node bench/stop_under_lookups.mjs [build/mirevo_test] [cost ms, default 25]
import net from 'node:net';
import http from 'node:http';
import { startServer } from './server.mjs';

if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :74 -screen 0 2880x1800x24)');
  process.exit(2);
}
const BIN = process.argv[2] ?? 'build/mirevo_test';
const COST = process.argv[3] ?? '25';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { server, port } = await startServer(BIN, { MIREVO_TEST_PEER_COST_MS: COST });

const person = new http.Agent({ keepAlive: true, maxSockets: 1 });
function control(action) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/control', agent: person, timeout: 30000 },
      (res) => { res.resume(); res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0 })); });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.end(JSON.stringify({ action }));
  });
}

await control('clear_stop');  // the person's connection, its owner learned
let flooding = true;
let opened = 0;
async function flood() {
  while (flooding) {
    await Promise.all(Array.from({ length: 32 }, () => new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { opened++; s.destroy(); resolve(); });
      s.on('error', resolve);
    })));
  }
}
const flooders = [flood(), flood()];
await sleep(500);
const times = [];
for (let i = 0; i < 20; i++) {
  const r = await control(i % 2 ? 'clear_stop' : 'stop');
  if (r.status !== 200) throw new Error(`control answered ${r.status}`);
  times.push(r.ms);
  await sleep(100);
}
flooding = false;
await Promise.all(flooders);
await control('clear_stop');
person.destroy();
times.sort((a, b) => a - b);
const median = times[times.length >> 1], slowest = times[times.length - 1];
console.log(`stop/clear over a kept-alive connection, ${opened} connections arriving meanwhile, owner lookup ${COST} ms:`
  + ` median ${median.toFixed(1)} ms, slowest ${slowest.toFixed(1)} ms (goal ≤ 1000 ms: ${slowest <= 1000 ? 'met' : 'MISSED'})`);
server.stdin.end();
await new Promise((r) => server.on('exit', r));
process.exit(slowest <= 1000 ? 0 : 1);

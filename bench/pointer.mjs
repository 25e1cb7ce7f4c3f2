// Pointer tool latency as the assistant sees it: the time from tools/call to
// its answer over stdio, for each pointer and wheel tool, against the travel
// time the tool must spend. The goal: a tool adds no more than 5 ms to its
// travel (a click answers within 0.12 s + 5 ms). Prints figures; exits 1 when
// the median of a tool misses that goal.
//
//   DISPLAY=:NN node bench/pointer.mjs [build/mirevo] [rounds]
//
// Needs an X server on DISPLAY (e.g. Xvfb at 2880x1800) and the e2e
// packages (npm ci in tests/e2e).
if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :74 -screen 0 2880x1800x24)');
  process.exit(2);
}
if (process.argv[2]) process.env.MIREVO_BIN = process.argv[2];
const ROUNDS = Number(process.argv[3] ?? 30);
const { startClient, textOf } = await import('../tests/e2e/lib.mjs');

const SLACK_MS = 5;
// [label, tool, arguments of round i, travel the tool must spend (ms)]
const CASES = [
  ['move_mouse', 'move_mouse', (i) => ({ x: 100 + (i % 2) * 900, y: 100 + (i % 3) * 200 }), 120],
  ['click', 'click', (i) => ({ x: 683 + (i % 2) * 300, y: 426, button: 'left' }), 120],
  ['right_click', 'right_click', (i) => ({ x: 683, y: 426 + (i % 2) * 100 }), 120],
  ['double_click', 'double_click', (i) => ({ x: 200 + (i % 2) * 50, y: 300 }), 160],
  ['drag', 'drag', (i) => ({ x1: 100, y1: 100 + (i % 2) * 10, x2: 800, y2: 500 }), 420],
  ['scroll 1', 'scroll', (i) => ({ amount: i % 2 ? 1 : -1 }), 0],
  ['scroll 1000 (the bound)', 'scroll', (i) => ({ amount: i % 2 ? 1000 : -1000 }), 0],
];

const server = await startClient();
const { client } = server;
const call = async (name, args) => {
  const t0 = process.hrtime.bigint();
  const r = await client.callTool({ name, arguments: args });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const text = textOf(r);
  if (text.startsWith('오류') || text.startsWith('⛔')) throw new Error(`${name}: ${text}`);
  return ms;
};
// The round trip of a call that sends no input at all, for reference.
const roundTrip = async () => {
  const t0 = process.hrtime.bigint();
  await client.callTool({ name: 'cursor_position', arguments: {} });
  return Number(process.hrtime.bigint() - t0) / 1e6;
};

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { min: s[0], median: q(0.5), p95: q(0.95), max: s.at(-1) };
};
const f1 = (v) => v.toFixed(1).padStart(7);

console.log(`pointer tools over stdio, ${ROUNDS} rounds each (ms)`);
console.log(`${'tool'.padEnd(24)}${'travel'.padStart(7)}${'min'.padStart(7)}${'median'.padStart(7)}` +
  `${'p95'.padStart(7)}${'max'.padStart(7)}  added (median)`);
let missed = 0;
{
  for (let i = 0; i < 3; i++) await roundTrip();
  const xs = [];
  for (let i = 0; i < ROUNDS; i++) xs.push(await roundTrip());
  const s = stats(xs);
  console.log(`${'(cursor_position)'.padEnd(24)}${f1(0)}${f1(s.min)}${f1(s.median)}${f1(s.p95)}${f1(s.max)}`);
}
for (const [label, tool, args, travel] of CASES) {
  await call(tool, args(0));  // warm-up
  const xs = [];
  for (let i = 0; i < ROUNDS; i++) xs.push(await call(tool, args(i + 1)));
  const s = stats(xs);
  const added = s.median - travel;
  const ok = added <= SLACK_MS;
  if (!ok) missed++;
  console.log(`${label.padEnd(24)}${f1(travel)}${f1(s.min)}${f1(s.median)}${f1(s.p95)}${f1(s.max)}` +
    `  ${added.toFixed(1)} ${ok ? 'ok' : `MISSED (goal ≤ ${SLACK_MS})`}`);
}
await server.close();
console.log(missed ? `${missed} tool(s) missed the goal` : `every tool within its travel + ${SLACK_MS} ms`);
process.exit(missed ? 1 : 0);

// The whole `screenshot` tool call on each Wayland backend, on the headless
// compositor the tests use (2880x1800, scale 1) showing the GTK probe window,
// still and with a character typed between calls: the real binary driven by
// the official MCP SDK client; then the frame step alone (BM_LiveFrame, in
// build/bench/mirevo_bench or $MIREVO_BENCH_BIN), typing into the same probe.
// Figures only.
//
//   node bench/wayland.mjs [calls] [gnome|wlroots]      (after scripts/test.sh)
import { spawnSync } from 'node:child_process';

const ROOT = new URL('..', import.meta.url).pathname;
process.env.MIREVO_BIN ??= `${ROOT}build/mirevo`;
process.env.MIREVO_TOOLS ??= `${ROOT}build/tests`;
const { startClient } = await import('../tests/e2e/lib.mjs');
const { WAYLAND_DESKTOPS, have } = await import('../tests/e2e/compositors.mjs');
const { Probe } = await import('../tests/e2e/probe.mjs');

const CALLS = Number(process.argv[2] ?? 50);
const ONLY = process.argv[3];

function stats(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, min ${s[0].toFixed(1)} ms (${s.length} calls)`;
}

for (const desktop of WAYLAND_DESKTOPS) {
  if (ONLY && desktop.name !== ONLY) continue;
  if (!have(...desktop.needs)) {
    console.log(`${desktop.name}: skipped (no ${desktop.needs.join(', ')})`);
    continue;
  }
  const compositor = await desktop.start(1);
  const probe = new Probe(compositor.env);
  await probe.ready;
  const server = await startClient({ ...compositor.env, MIREVO_BACKEND: desktop.name });
  try {
    const call = () => server.client.callTool({ name: 'screenshot', arguments: {} });
    for (let i = 0; i < 5; i++) await call();
    const ms = [];
    for (let i = 0; i < CALLS; i++) {
      const t0 = performance.now();
      await call();
      ms.push(performance.now() - t0);
    }
    console.log(`${desktop.name}: screenshot call, still screen: ${stats(ms)}`);
    // A character typed into the probe's text view, drawn before the clock
    // starts: a few rows of the screen change.
    const changed = [];
    for (let i = 0; i < CALLS; i++) {
      await server.client.callTool({ name: 'type_text', arguments: { text: i % 40 ? 'x' : '\n' } });
      await new Promise((r) => setTimeout(r, 150));
      const t0 = performance.now();
      await call();
      changed.push(performance.now() - t0);
    }
    console.log(`${desktop.name}: screenshot call, a character typed since the previous one: ${stats(changed)}`);
    // The frame step alone, in a process of its own typing into the probe.
    const frames = spawnSync(process.env.MIREVO_BENCH_BIN ?? `${ROOT}build/bench/mirevo_bench`,
      ['--benchmark_filter=LiveFrame', '--benchmark_report_aggregates_only=true'],
      { env: { ...process.env, ...compositor.env, MIREVO_BACKEND: desktop.name, MIREVO_BENCH_LIVE_FRAMES: '1' },
        encoding: 'utf8', timeout: 120000 });
    const median = frames.stdout.split('\n').find((l) => /LiveFrame.*_median/.test(l));
    console.log(`${desktop.name}: a changed frame into the kept copy (BM_LiveFrame, 40 frames): ` +
      (median?.trim() ?? frames.stderr.trim()));
  } finally {
    await server.close();
    await probe.close();
    await compositor.stop();
  }
}

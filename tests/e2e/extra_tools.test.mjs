// The tools beyond the eleven (MIREVO_EXTRA_TOOLS): with the setting off
// nothing changes anywhere; `zoom` on the bench screen shows the physical
// pixels of a screenshot's region, decoded here and compared with the
// pattern tests/tools/xpattern draws.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import { BIN, rawSession, serverEnv, startClient, startPattern, textOf, xdotool, postControl } from './lib.mjs';
import { decodePng } from './png.mjs';

const VERSIONS = ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];
const initialize = (version) => JSON.stringify({
  jsonrpc: '2.0', id: 0, method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

// The answer line to tools/list, byte for byte, under `env`.
async function toolsListLine(version, env) {
  const { stdoutLines } = await rawSession([initialize(version), JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' })],
    env, { answers: 2 });
  return stdoutLines[1];
}

// The eleven tools' list as it was before any extra tool existed.
const golden = (version) => readFileSync(new URL(`golden/tools_list.${version}.json`, import.meta.url), 'utf8').trimEnd();

describe('MIREVO_EXTRA_TOOLS', () => {
  for (const version of VERSIONS) {
    test(`${version}: off, tools/list is exactly as before`, async () => {
      const { MIREVO_EXTRA_TOOLS, ...rest } = serverEnv();
      assert.equal(await toolsListLine(version, rest), golden(version));
      assert.equal(await toolsListLine(version, { MIREVO_EXTRA_TOOLS: '' }), golden(version));
    });
  }

  test('on: the extra tools follow the eleven, unchanged, with titles and read-only hints where the version has them', async () => {
    for (const version of VERSIONS) {
      const before = JSON.parse(golden(version)).result.tools;
      const tools = JSON.parse(await toolsListLine(version, { MIREVO_EXTRA_TOOLS: ' elements , zoom' })).result.tools;
      assert.deepEqual(tools.slice(0, 11), before);
      assert.deepEqual(tools.slice(11).map((t) => t.name), ['zoom', 'elements']);
      for (const t of tools.slice(11)) {
        if (version >= '2025-03-26') assert.deepEqual(t.annotations, { title: t.title, readOnlyHint: true, openWorldHint: false });
        else assert.equal(t.annotations, undefined);
      }
      assert.deepEqual(tools[11].inputSchema.required, ['x1', 'y1', 'x2', 'y2']);
    }
    const one = JSON.parse(await toolsListLine('2025-06-18', { MIREVO_EXTRA_TOOLS: 'zoom' })).result.tools;
    assert.deepEqual(one.map((t) => t.name).slice(10), ['scroll', 'zoom']);
    const all = JSON.parse(await toolsListLine('2025-06-18', { MIREVO_EXTRA_TOOLS: 'all' })).result.tools;
    assert.deepEqual(all.map((t) => t.name).slice(11), ['zoom', 'elements']);
  });

  test('an unknown name stops the program at start, before any protocol message', () => {
    for (const value of ['zoom,bogus', 'Zoom', 'zoom;elements']) {
      const r = spawnSync(BIN, [], { env: serverEnv({ MIREVO_EXTRA_TOOLS: value }), input: initialize('2025-06-18') + '\n', encoding: 'utf8' });
      assert.notEqual(r.status, 0, value);
      assert.equal(r.stdout, '', value);
      assert.match(r.stderr, /MIREVO_EXTRA_TOOLS/, value);
    }
  });
});

const [W, H] = xdotool('getdisplaygeometry').split(' ').map(Number);
const F = Math.min(1, 1366 / W);
const IW = Math.max(1, Math.trunc(W * F));
const IH = Math.max(1, Math.trunc(H * F));
// Mirrors block_colour in tests/tools/desktop_pattern.h.
const BLOCK = 96;
const blockColour = (bx, by) =>
  [(bx * 67 + by * 29 + 40) & 255, (bx * 23 + by * 71 + 90) & 255, (bx * 41 + by * 13 + bx * by * 7 + 15) & 255];

function getJson(port, path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body)));
    }).on('error', reject);
  });
}

// The mapping line's numbers: "... 스크린샷의 (ox + u×sx, oy + v×sy) ...".
function mappingOf(text) {
  const m = text.match(/\(([\d.]+) \+ u×([\d.]+), ([\d.]+) \+ v×([\d.]+)\)/);
  assert.ok(m, text);
  return m.slice(1).map(Number);
}

describe('zoom on the bench screen', () => {
  let pattern;
  let server;
  before(async () => {
    pattern = await startPattern('blocks');
    server = await startClient({ MIREVO_EXTRA_TOOLS: 'zoom' });
  });
  after(async () => {
    await server?.close();
    pattern?.close();
  });

  const zoom = (x1, y1, x2, y2) => server.client.callTool({ name: 'zoom', arguments: { x1, y1, x2, y2 } });

  test('a region narrower than a screenshot comes at the physical resolution, pixel for pixel', async () => {
    const [x1, y1, x2, y2] = [101, 53, 300, 200];
    const r = await zoom(x1, y1, x2, y2);
    assert.ok(!r.isError, textOf(r));
    assert.deepEqual(r.content.map((c) => c.type), ['text', 'image']);
    const img = decodePng(Buffer.from(r.content[1].data, 'base64'));
    // Every physical pixel the region touches.
    const px = Math.floor(x1 / F), py = Math.floor(y1 / F);
    const pw = Math.min(W, Math.ceil(x2 / F)) - px, ph = Math.min(H, Math.ceil(y2 / F)) - py;
    assert.deepEqual([img.width, img.height], [pw, ph]);
    const bad = [];
    for (let v = 0; v < ph; v++) {
      for (let u = 0; u < pw; u++) {
        const want = blockColour(Math.floor((px + u) / BLOCK), Math.floor((py + v) / BLOCK));
        const o = (v * pw + u) * img.bpp;
        if (want.some((c, i) => img.px[o + i] !== c)) bad.push({ u, v, got: [...img.px.slice(o, o + 3)], want });
      }
    }
    assert.deepEqual(bad.slice(0, 5), [], `${bad.length} pixels differ from the screen`);
    const [ox, sx, oy, sy] = mappingOf(textOf(r));
    assert.ok(Math.abs(ox - px * F) < 1e-3 && Math.abs(oy - py * F) < 1e-3, textOf(r));
    assert.ok(Math.abs(sx - F) < 1e-3 && Math.abs(sy - F) < 1e-3, textOf(r));
    // Back from the zoom: its pixel (u, v) lies in the screenshot's region.
    assert.ok(ox <= x1 && ox + pw * sx >= x2 && oy <= y1 && oy + ph * sy >= y2);

    const log = await getJson(await server.port(), '/log');
    assert.equal(log.actions.at(-1).kind, 'zoom');
    assert.equal(log.actions.at(-1).detail, `(${x1},${y1})-(${x2},${y2}) ${pw}x${ph}px`);
  });

  test('a region wider than a screenshot is scaled down to its width', async () => {
    const r = await zoom(0, 100, IW, 300);
    assert.ok(!r.isError, textOf(r));
    const img = decodePng(Buffer.from(r.content[1].data, 'base64'));
    const py = Math.floor(100 / F), ph = Math.ceil(300 / F) - py;
    const z = 1366 / W;
    assert.deepEqual([img.width, img.height], [1366, Math.trunc(ph * z)]);
    const [ox, sx, oy, sy] = mappingOf(textOf(r));
    assert.ok(Math.abs(ox) < 1e-3 && Math.abs(oy - py * F) < 1e-3);
    assert.ok(Math.abs(sx - W * F / 1366) < 1e-3 && Math.abs(sy - ph * F / img.height) < 1e-3, textOf(r));
    // Pixels well inside a block show its colour; the scaler's fixed-point
    // passes shave up to four levels off a flat colour here.
    const fx = W / img.width, fy = ph / img.height;
    let checked = 0;
    const bad = [];
    for (let v = 0; v < img.height; v++) {
      const y0 = py + Math.floor(v * fy) - 3, y1 = py + Math.floor((v + 1) * fy) + 3;
      if (Math.floor(y0 / BLOCK) !== Math.floor(y1 / BLOCK)) continue;
      for (let u = 0; u < img.width; u++) {
        const x0 = Math.floor(u * fx) - 3, x1 = Math.floor((u + 1) * fx) + 3;
        if (x0 < 0 || Math.floor(x0 / BLOCK) !== Math.floor(x1 / BLOCK)) continue;
        const want = blockColour(Math.floor(x0 / BLOCK), Math.floor(y0 / BLOCK));
        const o = (v * img.width + u) * img.bpp;
        if (want.some((c, i) => Math.abs(img.px[o + i] - c) > 5)) bad.push({ u, v, got: [...img.px.slice(o, o + 3)], want });
        checked++;
      }
    }
    assert.ok(checked > 1000, `only ${checked} pixels checked`);
    assert.deepEqual(bad.slice(0, 5), [], `${bad.length} pixels differ ${JSON.stringify(bad.slice(0, 3))}`);
  });

  test('empty, inverted and off-screen regions are refused, and nothing else changes', async () => {
    const size = textOf(await server.client.callTool({ name: 'screen_size', arguments: {} }));
    for (const [region, why] of [
      [[10, 10, 10, 50], /비었거나 뒤집혔습니다/],
      [[50, 10, 20, 50], /비었거나 뒤집혔습니다/],
      [[10, 60, 50, 20], /비었거나 뒤집혔습니다/],
      [[-1, 0, 10, 10], /화면을 벗어났습니다/],
      [[0, 0, IW + 1, 10], /화면을 벗어났습니다/],
      [[0, IH, 10, IH + 5], /화면을 벗어났습니다/],
    ]) {
      const r = await zoom(...region);
      assert.equal(r.isError, true, region.join());
      assert.match(textOf(r), why, region.join());
    }
    assert.equal(textOf(await server.client.callTool({ name: 'screen_size', arguments: {} })), size);
  });

  test('zoom observes: it works while control is stopped', async () => {
    const port = await server.port();
    await postControl(port, 'stop');
    try {
      const r = await zoom(0, 0, 50, 50);
      assert.ok(!r.isError, textOf(r));
    } finally {
      await postControl(port, 'clear_stop');
    }
  });
});

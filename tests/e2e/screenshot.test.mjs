// The observing tools end to end: the real binary under the SDK client sees
// a known image that tests/tools/xpattern puts on the X screen; the PNG is
// decoded here, independently of the program, and compared with it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { startClient, startPattern, textOf, xdotool, TOOLS, postControl } from './lib.mjs';
import { decodePng } from './png.mjs';

const [W, H] = xdotool('getdisplaygeometry').split(' ').map(Number);
// The image factor and sizes as the program must compute them (doubles).
const F = Math.min(1, 1366 / W);
const IW = Math.max(1, Math.trunc(W * F));
const IH = Math.max(1, Math.trunc(H * F));

// Mirrors block_colour in tests/tools/desktop_pattern.h.
const BLOCK = 96;
function blockColour(bx, by) {
  return [(bx * 67 + by * 29 + 40) & 255, (bx * 23 + by * 71 + 90) & 255, (bx * 41 + by * 13 + bx * by * 7 + 15) & 255];
}

function getJson(port, path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body)));
    }).on('error', reject);
  });
}


describe('observing tools on X', () => {
  let pattern;
  let server;

  before(async () => {
    pattern = spawn(`${TOOLS}/xpattern`, ['blocks'], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      pattern.on('exit', (code) => reject(new Error(`xpattern exited ${code}`)));
      createInterface({ input: pattern.stdout }).on('line', (l) => l.startsWith('ready') && resolve());
    });
    server = await startClient();
  });
  after(async () => {
    await server?.close();
    pattern?.stdin.end();
  });

  test('screenshot is the screen scaled to the target width, and is logged', async () => {
    const r = await server.client.callTool({ name: 'screenshot', arguments: {} });
    assert.ok(!r.isError, JSON.stringify(r).slice(0, 300));
    assert.equal(r.content.length, 1);
    assert.equal(r.content[0].type, 'image');
    assert.equal(r.content[0].mimeType, 'image/png');
    const img = decodePng(Buffer.from(r.content[0].data, 'base64'));
    assert.equal(img.bpp, 3, 'RGB without alpha');
    assert.deepEqual([img.width, img.height], [IW, IH]);

    // Every image pixel whose source area (plus the filter's reach) lies in
    // one block must show that block's colour. The scaler's fixed-point
    // weights may shave a couple of levels off.
    const fx = W / IW, fy = H / IH;
    let checked = 0;
    const bad = [];
    for (let y = 0; y < IH; y++) {
      const y0 = Math.floor(y * fy) - 3, y1 = Math.floor((y + 1) * fy) + 3;
      if (y0 < 0 || Math.floor(y0 / BLOCK) !== Math.floor(y1 / BLOCK) || y1 >= H) continue;
      for (let x = 0; x < IW; x++) {
        const x0 = Math.floor(x * fx) - 3, x1 = Math.floor((x + 1) * fx) + 3;
        if (x0 < 0 || Math.floor(x0 / BLOCK) !== Math.floor(x1 / BLOCK) || x1 >= W) continue;
        const want = blockColour(Math.floor(x0 / BLOCK), Math.floor(y0 / BLOCK));
        const o = (y * IW + x) * 3;
        const got = [img.px[o], img.px[o + 1], img.px[o + 2]];
        if (got.some((v, i) => Math.abs(v - want[i]) > 3)) bad.push({ x, y, got, want });
        checked++;
      }
    }
    assert.ok(checked > (IW * IH) / 2, `only ${checked} pixels lie well inside blocks`);
    assert.deepEqual(bad.slice(0, 5), [], `${bad.length} pixels differ from the screen`);

    const size = textOf(await server.client.callTool({ name: 'screen_size', arguments: {} }));
    assert.equal(size, `{'image_px': {'w': ${IW}, 'h': ${IH}}, 'physical_px': {'w': ${W}, 'h': ${H}}, ` +
      `'logical': {'w': ${W}, 'h': ${H}}}`);

    const log = await getJson(await server.port(), '/log');
    const shots = log.actions.filter((a) => a.kind === 'screenshot').map((a) => a.detail);
    assert.deepEqual(shots, [`${IW}x${IH}px`]);
  });

  test('cursor_position follows the X pointer', async () => {
    for (const [x, y] of [[1000, 700], [0, 0], [W - 1, H - 1]]) {
      xdotool('mousemove', String(x), String(y));
      const text = textOf(await server.client.callTool({ name: 'cursor_position', arguments: {} }));
      assert.equal(text, `{'image_px': {'x': ${Math.trunc(x * F)}, 'y': ${Math.trunc(y * F)}}, ` +
        `'logical': {'x': ${x}, 'y': ${y}}}`);
    }
  });

  test('observing works while control is stopped', async () => {
    const port = await server.port();
    await postControl(port, 'stop');
    try {
      const r = await server.client.callTool({ name: 'screenshot', arguments: {} });
      assert.ok(!r.isError);
      assert.equal(r.content[0].type, 'image');
      assert.ok(!(await server.client.callTool({ name: 'screen_size', arguments: {} })).isError);
      const log = await getJson(port, '/log');
      assert.equal(log.actions.at(-1).kind, 'screenshot');
    } finally {
      await postControl(port, 'clear_stop');
    }
  });
});

describe('screenshots after the screen changed show it exactly', () => {
  // A screenshot pays only for the rows that changed since the previous one;
  // what it shows must still be the screen, pixel for pixel.
  let pattern;
  const painted = [];
  before(async () => { pattern = await startPattern('blocks'); });
  after(() => pattern?.close());

  async function paint(rects) {
    for (const r of rects) {
      await pattern.fill(...r);
      painted.push(r);
    }
  }

  // The screen as it must look: the blocks, then the rectangles in order.
  function expected() {
    const px = Buffer.alloc(W * H * 3);
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++) px.set(blockColour(Math.floor(x / BLOCK), Math.floor(y / BLOCK)), (y * W + x) * 3);
    for (const [rx, ry, rw, rh, rgb] of painted) {
      const c = [0, 2, 4].map((i) => parseInt(rgb.slice(i, i + 2), 16));
      for (let y = Math.max(0, ry); y < Math.min(H, ry + rh); y++)
        for (let x = Math.max(0, rx); x < Math.min(W, rx + rw); x++) px.set(c, (y * W + x) * 3);
    }
    return px;
  }

  async function shot(server) {
    const r = await server.client.callTool({ name: 'screenshot', arguments: {} });
    assert.ok(!r.isError, JSON.stringify(r).slice(0, 300));
    assert.equal(r.content[0].mimeType, 'image/png');
    return decodePng(Buffer.from(r.content[0].data, 'base64'));
  }

  function firstDifference(got, want, width) {
    for (let i = 0; i < want.length; i++)
      if (got[i] !== want[i]) return `first at (${Math.floor(i / 3) % width},${Math.floor(i / 3 / width)})`;
    return 'none';
  }

  test('at full size, every look matches the screen', async () => {
    const server = await startClient({ MIREVO_TARGET_W: String(W), MIREVO_MAX_RESULT_BYTES: '0' });
    try {
      const steps = [
        ['the first look', []],
        ['a window-sized change', [[1000, 700, 400, 300, 'ff0000']]],
        ['nothing changed', []],
        ['the last rows, two rows across a band edge, a column through every row',
          [[0, H - 5, W, 5, '00ff00'], [50, 31, 10, 2, '0000ff'], [W - 1, 0, 1, H, 'ffff00']]],
        ['back to a block colour', [[1000, 700, 400, 300, blockColour(10, 7).map((v) => v.toString(16).padStart(2, '0')).join('')]]],
      ];
      for (const [what, rects] of steps) {
        await paint(rects);
        const img = await shot(server);
        assert.deepEqual([img.width, img.height], [W, H]);
        const want = expected();
        assert.ok(img.px.equals(want), `${what}: differs from the screen, ${firstDifference(img.px, want, W)}`);
      }
    } finally {
      await server.close();
    }
  });

  test('scaled, a look after changes equals a first look by a fresh server', async () => {
    const kept = await startClient();
    try {
      await shot(kept);
      await paint([[300, 200, 400, 300, '123456'], [0, 0, W, 1, 'abcdef'], [2000, 1500, 7, 300, '808080']]);
      const after = await shot(kept);
      const fresh = await startClient();
      let first;
      try {
        first = await shot(fresh);
      } finally {
        await fresh.close();
      }
      assert.deepEqual([after.width, after.height], [IW, IH]);
      assert.ok(after.px.equals(first.px), `differs from a fresh screenshot, ${firstDifference(after.px, first.px, IW)}`);
    } finally {
      await kept.close();
    }
  });
});

describe('a screenshot of a scrolled desktop takes no fresh memory', () => {
  // Its file and its answer are megabytes; memory handed back after one
  // call and asked for again by the next is faulted in afresh each time,
  // which costs more than the copy into it.
  let pattern;
  before(async () => { pattern = await startPattern('desktop'); });
  after(async () => {
    await pattern?.scroll(0);
    pattern?.close();
  });

  const faults = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[7]);
  for (const [path, limit] of [['as PNG', '0'], ['as JPEG, the PNG too large for the default limit', undefined]]) {
    test(path, async () => {
      const server = await startClient(limit === undefined ? {} : { MIREVO_MAX_RESULT_BYTES: limit });
      try {
        const pid = server.transport.pid;
        let touched = 0;
        const calls = 12, warm = 3;
        for (let i = 0; i < calls; i++) {
          await pattern.scroll((i % 2) * 37);
          const before = faults(pid);
          const r = await server.client.callTool({ name: 'screenshot', arguments: {} });
          assert.ok(!r.isError, JSON.stringify(r).slice(0, 300));
          assert.equal(r.content[0].mimeType, limit === undefined ? 'image/jpeg' : 'image/png');
          if (i >= warm) touched += faults(pid) - before;
        }
        // A page or two for whatever grows once in a while; the answer
        // alone is about 270 pages.
        assert.ok(touched / (calls - warm) < 32, `${(touched / (calls - warm)).toFixed(0)} pages faulted in a call`);
      } finally {
        await server.close();
      }
    });
  }
});

test('without a display the observing tools fail with a message naming DISPLAY', async () => {
  const server = await startClient({ DISPLAY: ':999' });
  try {
    for (const name of ['screenshot', 'screen_size', 'cursor_position']) {
      const r = await server.client.callTool({ name, arguments: {} });
      assert.equal(r.isError, true, name);
      assert.match(textOf(r), /DISPLAY/, name);
    }
    // The server goes on.
    assert.equal((await server.client.listTools()).tools.length, 11);
  } finally {
    await server.close();
  }
});

test('a change of the screen\'s size counts at once, before any screenshot', async () => {
  const server = await startClient();
  const call = async (name, args = {}) => textOf(await server.client.callTool({ name, arguments: args }));
  // xrandr resizes the screen and then complains that the Xvfb output is
  // larger than it; the screen is resized all the same.
  const resize = (size) => {
    try { execFileSync('xrandr', ['--fb', size], { stdio: 'ignore' }); } catch { /* see above */ }
    assert.equal(xdotool('getdisplaygeometry'), size.replace('x', ' '));
  };
  const size = (w, h, iw, ih) => `{'image_px': {'w': ${iw}, 'h': ${ih}}, 'physical_px': {'w': ${w}, 'h': ${h}}, ` +
    `'logical': {'w': ${w}, 'h': ${h}}}`;
  try {
    assert.equal(await call('screen_size'), size(W, H, IW, IH));
    resize('1280x720');
    assert.equal(await call('screen_size'), size(1280, 720, 1280, 720));
    // Narrower than the target width: image points are pixels.
    assert.equal(await call('move_mouse', { x: 683, y: 426 }), '이동 (683,426)');
    assert.equal(xdotool('getmouselocation', '--shell').split('\n').slice(0, 2).join(' '), 'X=683 Y=426');
  } finally {
    resize(`${W}x${H}`);
  }
  try {
    assert.equal(await call('screen_size'), size(W, H, IW, IH));
    assert.equal(await call('move_mouse', { x: 683, y: 426 }), '이동 (683,426)');
    assert.equal(xdotool('getmouselocation', '--shell').split('\n').slice(0, 2).join(' '),
      `X=${Math.round(683 / F)} Y=${Math.round(426 / F)}`);
  } finally {
    await server.close();
  }
});

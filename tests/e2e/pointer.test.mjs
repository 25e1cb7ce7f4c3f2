// Pointer and wheel tools end to end: the real binary under the SDK client
// moves the real X pointer; xdotool and a full-screen recorder window
// (tests/tools/xrecorder.c) report what the X server actually did.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { startClient, textOf, xdotool, pointerLocation, TOOLS, sleep, postControl } from './lib.mjs';

const STOP_REASON = '정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.';
const PAUSE_REASON = '일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.';
const BLOCKED = '⛔ 제어가 차단됨: ';
const BUTTON1_HELD = 1 << 8;

// X11 points are pixels, so an image point maps to the pixel x / f with the
// image factor f = 1366 / screen width (never above 1), rounded to nearest
// and kept on the screen by the X server.
const [W, H] = xdotool('getdisplaygeometry').split(' ').map(Number);
const F = Math.min(1, 1366 / W);
const onScreen = (v, max) => Math.min(max - 1, Math.max(0, Math.round(v)));
const pixel = (x, y) => ({ x: onScreen(x / F, W), y: onScreen(y / F, H) });

// The recorder window: every pointer event as the X server delivered it.
class Recorder {
  constructor() {
    this.proc = spawn(`${TOOLS}/xrecorder`, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.ready = new Promise((resolve, reject) => {
      this.proc.on('exit', (code) => reject(new Error(`xrecorder exited ${code}`)));
      createInterface({ input: this.proc.stdout }).on('line', (line) => {
        if (line === 'ready') resolve();
        else this.events.push(JSON.parse(line));
      });
    });
  }
  clear() { this.events = []; }
  buttons() { return this.events.filter((e) => e.type !== 'motion'); }
  // Waits until pred(events) holds; events still in flight get their time.
  async until(pred, what, ms = 2000) {
    const end = Date.now() + ms;
    while (!pred(this.events)) {
      if (Date.now() > end) assert.fail(`recorder never saw ${what}: ${JSON.stringify(this.events)}`);
      await sleep(10);
    }
  }
  // Lets anything still in flight arrive, for checks that nothing came.
  async settle() { await sleep(200); }
  close() { this.proc.stdin.end(); }
}


describe('pointer tools on X', () => {
  let server;
  let rec;
  const call = async (name, args) => textOf(await server.client.callTool({ name, arguments: args }));

  before(async () => {
    rec = new Recorder();
    await rec.ready;
    server = await startClient();
  });
  after(async () => {
    await server?.close();
    rec?.close();
  });
  beforeEach(async () => {
    xdotool('mousemove', '5', '5');
    await rec.settle();
    rec.clear();
  });

  test('move_mouse lands where the image point maps, on and off the image', async () => {
    const points = [[683, 426], [1365, 852], [0, 0], [1, 1], [100, 700], [-40, -7], [5000, 3000],
      [Number.MAX_SAFE_INTEGER, -Number.MAX_SAFE_INTEGER]];
    for (const [x, y] of points) {
      assert.equal(await call('move_mouse', { x, y }), `이동 (${x},${y})`);
      assert.deepEqual(pointerLocation(), pixel(x, y), `move_mouse(${x}, ${y})`);
    }
  });

  test('the pointer travels there through intermediate positions', async () => {
    const to = pixel(683, 426);
    await call('move_mouse', { x: 683, y: 426 });
    await rec.until((ev) => ev.some((e) => e.x === to.x && e.y === to.y), 'the target');
    const moves = rec.events.filter((e) => e.type === 'motion');
    assert.ok(moves.length >= 6, `only ${moves.length} motion events`);
    const xs = moves.map((e) => e.x);
    assert.deepEqual(xs, [...xs].sort((a, b) => a - b), 'x goes one way');
    assert.ok(moves[moves.length - 1].time - moves[0].time >= 60, 'the travel takes its time');
    assert.deepEqual([moves.at(-1).x, moves.at(-1).y], [to.x, to.y]);
  });

  test('clicks press and release the named button at the point', async () => {
    const cases = [
      ['click', { x: 683, y: 426, button: 'left' }, 1, '클릭 left (683,426)'],
      ['click', { x: 683, y: 426 }, 1, '클릭 left (683,426)'],
      ['click', { x: 300, y: 200, button: 'middle' }, 2, '클릭 middle (300,200)'],
      ['click', { x: 1000, y: 800, button: 'right' }, 3, '클릭 right (1000,800)'],
      ['right_click', { x: 1365, y: 852 }, 3, '우클릭 (1365,852)'],
    ];
    for (const [tool, args, button, text] of cases) {
      rec.clear();
      assert.equal(await call(tool, args), text);
      const at = pixel(args.x, args.y);
      await rec.until((ev) => ev.some((e) => e.type === 'release'), `${text}: a release`);
      await rec.settle();
      assert.deepEqual(rec.buttons().map(({ type, button: b, x, y }) => ({ type, b, x, y })),
        [{ type: 'press', b: button, ...at }, { type: 'release', b: button, ...at }], text);
    }
  });

  test('double_click is two left clicks inside the double-click interval', async () => {
    assert.equal(await call('double_click', { x: 400, y: 300 }), '더블클릭 (400,300)');
    const at = pixel(400, 300);
    await rec.until((ev) => ev.filter((e) => e.type === 'release').length === 2, 'two releases');
    await rec.settle();
    const b = rec.buttons();
    assert.deepEqual(b.map(({ type, button, x, y }) => ({ type, button, x, y })), [
      { type: 'press', button: 1, ...at }, { type: 'release', button: 1, ...at },
      { type: 'press', button: 1, ...at }, { type: 'release', button: 1, ...at }]);
    const gap = b[2].time - b[0].time;
    assert.ok(gap <= 200, `presses ${gap} ms apart`);  // toolkits allow 400 ms or more
  });

  test('drag presses at a, moves with the button held, releases at b', async () => {
    const a = pixel(200, 150);
    const b = pixel(900, 600);
    assert.equal(await call('drag', { x1: 200, y1: 150, x2: 900, y2: 600 }), '드래그 (200,150)→(900,600)');
    await rec.until((ev) => ev.some((e) => e.type === 'release'), 'the release');
    await rec.settle();
    const press = rec.events.findIndex((e) => e.type === 'press');
    const release = rec.events.findIndex((e) => e.type === 'release');
    assert.deepEqual(rec.buttons().map(({ type, button, x, y }) => ({ type, button, x, y })),
      [{ type: 'press', button: 1, ...a }, { type: 'release', button: 1, ...b }]);
    const held = rec.events.slice(press + 1, release);
    assert.ok(held.length >= 10, `only ${held.length} motion events while held`);
    assert.ok(held.every((e) => e.type === 'motion' && e.state & BUTTON1_HELD), 'button 1 held throughout');
    assert.deepEqual([held.at(-1).x, held.at(-1).y], [b.x, b.y]);
    assert.ok(rec.events[release].time - rec.events[press].time >= 200, 'the drag takes its time');
  });

  test('scroll turns the wheel: button 4 up, button 5 down, as many notches as asked', async () => {
    for (const [amount, button, count] of [[3, 4, 3], [-2, 5, 2], [0, 0, 0], [1, 4, 1]]) {
      rec.clear();
      assert.equal(await call('scroll', { amount }), `스크롤 ${amount}`);
      if (count) await rec.until((ev) => ev.filter((e) => e.type === 'release').length >= count, `${count} notches`);
      await rec.settle();
      const b = rec.buttons();
      assert.equal(b.length, 2 * count, `scroll ${amount}: ${JSON.stringify(b)}`);
      assert.ok(b.every((e) => e.button === button), `scroll ${amount}: ${JSON.stringify(b)}`);
      assert.equal(rec.events.filter((e) => e.type === 'motion').length, 0, 'the pointer stays');
    }
  });

  test('an unknown button is refused after the travel, with nothing pressed', async () => {
    const text = await call('click', { x: 683, y: 426, button: 'primary' });
    assert.match(text, /^오류: .*primary/);
    assert.match(text, /left.*middle.*right/);
    assert.deepEqual(pointerLocation(), pixel(683, 426));
    await rec.settle();
    assert.deepEqual(rec.buttons(), []);
  });

  test('the kill switch halts a drag in flight and lets go of the button', async () => {
    const port = await server.port();
    const b = pixel(1300, 800);
    const dragging = call('drag', { x1: 100, y1: 100, x2: 1300, y2: 800 });
    // Stop as soon as the button is down: 0.3 s of travel with it held remain.
    await rec.until((ev) => ev.some((e) => e.type === 'press'), 'the press', 1000);
    await postControl(port, 'stop');
    try {
      assert.equal(await dragging, BLOCKED + STOP_REASON);
      await rec.until((ev) => ev.some((e) => e.type === 'release'), 'the release');
      await rec.settle();
      const [press, release] = rec.buttons();
      assert.equal(rec.buttons().length, 2);
      assert.deepEqual([press.type, press.button, release.type, release.button], ['press', 1, 'release', 1]);
      assert.ok(release.x < b.x, `released short of b, at ${release.x}`);
      const loc = pointerLocation();
      assert.notDeepEqual(loc, b);

      // While stopped nothing moves at all.
      rec.clear();
      assert.equal(await call('click', { x: 683, y: 426 }), BLOCKED + STOP_REASON);
      await rec.settle();
      assert.deepEqual(rec.events, []);
      assert.deepEqual(pointerLocation(), loc);
    } finally {
      await postControl(port, 'clear_stop');
    }
    assert.equal(await call('move_mouse', { x: 683, y: 426 }), '이동 (683,426)');
    assert.deepEqual(pointerLocation(), pixel(683, 426));
  });

  test('while paused every pointer tool refuses and nothing moves', async () => {
    const port = await server.port();
    await postControl(port, 'pause');
    try {
      for (const [name, args] of [['move_mouse', { x: 683, y: 426 }], ['click', { x: 683, y: 426 }],
        ['double_click', { x: 1, y: 1 }], ['right_click', { x: 1, y: 1 }],
        ['drag', { x1: 1, y1: 1, x2: 2, y2: 2 }], ['scroll', { amount: -3 }]]) {
        assert.equal(await call(name, args), BLOCKED + PAUSE_REASON, name);
      }
      await rec.settle();
      assert.deepEqual(rec.events, []);
      assert.deepEqual(pointerLocation(), { x: 5, y: 5 });
    } finally {
      await postControl(port, 'resume');
    }
  });
});

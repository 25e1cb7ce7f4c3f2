// The person taking over, end to end on X: another X client sends XTEST
// input, which the server applies like the person's own devices (Xvfb has
// none): relative motion moves the pointer from wherever it is, as a mouse
// does (tests/tools/xhand.c). A hand that moves the pointer, however slowly,
// or holds a key down pauses control; the jitter of a still hand does not.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { startClient, textOf, xdotool, TOOLS, sleep, postControl, pointerLocation } from './lib.mjs';

const PAUSED = '⛔ 제어가 차단됨: 일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.';
const DRAG = { x1: 100, y1: 100, x2: 1200, y2: 800 };

// Runs xhand; resolves `started` (performance.now()) once its first event
// reached the server, and `done` when it ends.
function hand(...args) {
  const p = spawn(`${TOOLS}/xhand`, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let started;
  const began = new Promise((resolve) => { started = resolve; });
  createInterface({ input: p.stdout }).on('line', (l) => { if (l === 'start') started(performance.now()); });
  const done = new Promise((resolve) => p.on('exit', resolve));
  return { began, done };
}

describe('the person taking over on X', () => {
  let server;
  let port;
  const call = async (name, args) => textOf(await server.client.callTool({ name, arguments: args }));
  const log = async () => (await (await fetch(`http://127.0.0.1:${port}/log`)).json());

  before(async () => {
    server = await startClient();
    port = await server.port();
    await call('screen_size', {});  // measured before the timed parts
  });
  after(async () => server?.close());
  afterEach(async () => {
    await postControl(port, 'resume');
    xdotool('mousemove', '5', '5');
  });

  // What the hand does while a drag runs (the hand is already at it when the
  // drag begins, and goes on for longer than the drag takes), and whether
  // that pauses control.
  const HANDS = [
    { what: 'a slow steady hand, 2 points every 10 ms', args: ['steady', '2', '0', '10', '100'], pauses: true },
    { what: 'a slow hand, a point every 10 ms', args: ['steady', '0', '1', '10', '100'], pauses: true },
    // A resting hand's tremor turns about ten times a second.
    { what: 'jitter of two points', args: ['jitter', '2', '50', '20'], pauses: false },
    { what: 'jitter of a point', args: ['jitter', '1', '30', '35'], pauses: false },
  ];
  for (const h of HANDS) {
    test(`${h.what} during a drag ${h.pauses ? 'pauses control' : 'does not pause'}`, async (t) => {
      const latencies = [];
      for (let round = 0; round < 5; round++) {
        xdotool('mousemove', '5', '5');
        const person = hand(...h.args);
        await person.began;
        const t0 = performance.now();
        const a = await call('drag', DRAG);
        const took = performance.now() - t0;
        await person.done;
        if (h.pauses) {
          assert.equal(a, PAUSED, `round ${round + 1}`);
          latencies.push(took);
          const l = await log();
          assert.ok(l.paused);
          // The pause's entry, then the drag's cut short; a hand seen before
          // the drag's first move leaves nothing of it to log.
          assert.ok(l.actions.slice(-2).some((x) => x.detail === '일시정지 (사람이 마우스를 움직임)'),
            JSON.stringify(l.actions.slice(-2)));
          await postControl(port, 'resume');
        } else {
          assert.equal(a, '드래그 (100,100)→(1200,800)', `round ${round + 1}`);
        }
      }
      if (latencies.length) t.diagnostic(`paused ${latencies.map((x) => x.toFixed(0)).join(', ')} ms into the drag`);
    });
  }

  test('a fast round trip of the mouse while text is typed pauses control', async (t) => {
    const latencies = [];
    for (let round = 0; round < 5; round++) {
      const typing = call('type_text', { text: 'x'.repeat(60) }).then((a) => ({ a, at: performance.now() }));
      await sleep(300);
      const person = hand('trip', '40', '40');
      const began = await person.began;
      const { a, at } = await typing;
      await person.done;
      assert.equal(a, PAUSED, `round ${round + 1}`);
      latencies.push(at - began);
      await postControl(port, 'resume');
    }
    t.diagnostic(`paused ${latencies.map((x) => x.toFixed(0)).join(', ')} ms after the hand went out`);
  });

  // One quick move of the hand that lands exactly where the program's own
  // pointer passed a moment before: not a late report of ours (a report has
  // shown a later place of ours since), so the hand's.
  test('a single jump of 3, 10 or 300 points onto the path the pointer just took pauses typing', async () => {
    await call('move_mouse', { x: 600, y: 400 });
    const end = pointerLocation();
    for (const d of [3, 10, 300, 3, 10, 300]) {
      // The move comes from d points right of where it ends, across the spot.
      xdotool('mousemove', String(end.x + d), String(end.y));
      assert.equal(await call('move_mouse', { x: 600, y: 400 }), '이동 (600,400)');
      assert.deepEqual(pointerLocation(), end);
      const typing = call('type_text', { text: 'x'.repeat(100) });  // 2 s
      await sleep(300);
      const person = hand('steady', String(d), '0', '10', '1');
      await person.done;
      assert.equal(await typing, PAUSED, `a jump of ${d} back to where the move began`);
      await postControl(port, 'resume');
    }
  });

  test('a single jump back onto the path a slow drag just took pauses it', async () => {
    // 14 pixels of the screenshot, about 30 points in 30 steps: a point a
    // step, so a jump back lands on a place the drag passed.
    for (const d of [-3, -10, -3, -10, -3, -10]) {
      await call('move_mouse', { x: 600, y: 400 });
      // A jump every 100 ms, the first just before the drag (its start then
      // starts from there): the next ones come while the drag runs, each on
      // its own, and our next step puts the pointer back on the path.
      const person = hand('steady', String(d), '0', '100', '8');
      await person.began;
      const drag = call('drag', { x1: 600, y1: 400, x2: 614, y2: 400 });
      await person.done;
      assert.equal(await drag, PAUSED, `a jump of ${d} during the drag`);
      await postControl(port, 'resume');
    }
  });

  test('a key the person holds down while text is typed pauses control', async () => {
    const typing = call('type_text', { text: 'x'.repeat(60) });
    await sleep(200);
    const person = hand('hold', 'Shift_L', '400');
    await person.began;
    assert.equal(await typing, PAUSED);
    await person.done;
    const l = await log();
    assert.equal(l.actions.at(-2).detail, '일시정지 (사람이 키나 버튼을 누르고 있음)');
    assert.match(l.actions.at(-1).detail, /^'x+' ⛔ 중단됨: 사람이 넘겨받아 일시정지 \(60자 중 \d+자를 입력함\)$/);
  });

  test('keys and buttons of our own are ours: a combination and a drag go through', async () => {
    assert.equal(await call('press_key', { keys: 'ctrl+shift+alt' }), '키: ctrl+shift+alt');
    assert.equal(await call('drag', DRAG), '드래그 (100,100)→(1200,800)');
    assert.equal((await log()).paused, false);
  });
});

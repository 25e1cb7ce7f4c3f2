// Every ending releases everything, and the person stays in charge: one table
// of (desktop x ending x action) against the real binary. Each row starts an
// action, ends it halfway and asserts that it stopped at once, that the
// expected answer (or none) came back, and that afterwards nothing is held:
// on the test X server no button, no key and no remapped key code
// (tests/tools/xstate); on a Wayland compositor no button or key that the
// GTK probe window got pressed and not released.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startRaw, startClient, postControl, sleep, xdotool, TOOLS, textOf } from './lib.mjs';
import { WAYLAND_DESKTOPS, have } from './compositors.mjs';
import { Probe } from './probe.mjs';

const xstate = () => JSON.parse(execFileSync(`${TOOLS}/xstate`, { encoding: 'utf8' }));
const STOPPED = '⛔ 제어가 차단됨: 정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.';
const PAUSED = '⛔ 제어가 차단됨: 일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.';
const HANGUL = Array.from({ length: 120 }, (_, i) => String.fromCodePoint(0xac00 + i * 53)).join('');

// Each action, with how long it would take if nobody ended it.
const ACTIONS = {
  drag: { tool: 'drag', args: { x1: 100, y1: 100, x2: 1200, y2: 800 }, ms: 420 },
  chord: { tool: 'press_key', args: { keys: 'ctrl+shift+alt+super+a' }, ms: 0 },
  'ASCII typing': { tool: 'type_text', args: { text: 'mirevo '.repeat(40) }, ms: 5600 },
  'Hangul typing': { tool: 'type_text', args: { text: HANGUL }, ms: 2400 },
};

// What ends the action, and how the server must respond. `person`: the
// desktop's way of moving the pointer as the person at the machine would.
const ENDINGS = {
  SIGTERM: { end: (s) => s.proc.kill('SIGTERM'), exit: 128 + 15 },
  SIGINT: { end: (s) => s.proc.kill('SIGINT'), exit: 128 + 2 },
  'end of input': { end: (s) => s.proc.stdin.end(), exit: 0 },
  // Nothing can release on SIGKILL but the display itself: a Wayland
  // compositor drops the devices of a client that is gone; an X server keeps
  // what XTest pressed.
  SIGKILL: { end: (s) => s.proc.kill('SIGKILL'), exit: null, wayland: true },
  cancellation: {
    end: (s) => s.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1, reason: 'test' } }),
  },
  stop: { end: async (s) => postControl(await s.port(), 'stop'), answer: STOPPED },
  'the person moves the mouse': { end: (_s, desktop) => desktop.person(), answer: PAUSED, person: true },
};

// The X server of the tests: xdotool is the person, xstate says what is held.
// `personLag`: how late, at most, the desktop lets mirevo see a person's move.
const X11 = {
  name: 'x11',
  env: {},
  personLag: 0,
  async before() {},
  async after() {},
  prepare: () => xdotool('mousemove', '700', '500'),
  person: () => xdotool('mousemove', '--', '5', '5'),
  held() {
    const s = xstate();
    return { buttons: s.mask & 0x1f00, keys: s.keys, spare: s.spare };
  },
};

// A Wayland compositor with the probe window; on GNOME the person is a second
// remote-desktop session (another mirevo) moving the pointer, seen in the
// cursor reports of mutter's screen cast, which come with its frames: on this
// machine without a GPU, a frame of 2880x1800 every 0.2-0.7 s, so a drag is
// over before the move shows. wlroots has no way to learn where the pointer
// is, so a person's move goes unseen there.
function wayland(d) {
  const desktop = {
    name: d.name,
    needs: d.needs,
    personLag: d.name === 'gnome' ? 2500 : undefined,
    async before() {
      desktop.compositor = await d.start(1);
      desktop.env = { ...desktop.compositor.env, MIREVO_BACKEND: d.name };
      desktop.probe = new Probe(desktop.compositor.env);
      await desktop.probe.ready;
      if (d.name === 'gnome') desktop.person2 = await startClient(desktop.env);
    },
    async after() {
      await desktop.person2?.close();
      await desktop.probe?.close();
      await desktop.compositor?.stop();
    },
    prepare() {},
    person: () => desktop.person2.client.callTool({ name: 'move_mouse', arguments: { x: 20, y: 20 } }),

    held() {
      const h = desktop.probe.held();
      return { buttons: h.buttons.length, keys: h.keys, spare: 0 };
    },
  };
  return desktop;
}

const DESKTOPS = [X11, ...WAYLAND_DESKTOPS.map(wayland)];

for (const desktop of DESKTOPS) {
  const skip = desktop.needs && !have(...desktop.needs) && `no ${desktop.needs.join(', ')} here`;
  const prefix = desktop === X11 ? '' : `${desktop.name}: `;
  describe(`${prefix}every ending halts the action and leaves nothing held`, { skip }, () => {
    before(() => desktop.before());
    after(() => desktop.after());
    for (const [ending, how] of Object.entries(ENDINGS)) {
      for (const [action, what] of Object.entries(ACTIONS)) {
        // A chord is over in a millisecond: only the endings that kill the
        // process can still meet it; the rest have nothing to halt.
        if (what.ms === 0 && how.exit === undefined) continue;
        if (how.person && !(desktop.personLag < what.ms)) continue;
        if (how.wayland && desktop === X11) continue;
        test(`${ending} during ${action}`, async () => {
          const spare = desktop.held().spare;
          desktop.prepare();
          const s = startRaw(desktop.env);
          try {
            await s.port();
            s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: what.tool, arguments: what.args } });
            await sleep(Math.min(300, what.ms / 2));
            const t0 = performance.now();
            await how.end(s, desktop);

            if (how.exit !== undefined) {
              const { code, at } = await s.exited;
              assert.equal(code, how.exit);
              assert.ok(at - t0 < 500 + 200 /* the spare codes' cool-down */, `ended after ${at - t0} ms`);
              // A chord may be over before the ending: then its answer is due.
              if (what.ms > 0) assert.equal(await s.answer(1, 0), undefined, 'a halted action is not answered');
            } else if (how.answer) {
              const limit = 500 + (how.person ? desktop.personLag : 0);
              const a = await s.answer(1, limit + 500);
              assert.ok(a, 'answered');
              assert.ok(performance.now() - t0 < limit, `answered after ${performance.now() - t0} ms`);
              assert.equal(textOf(a.result), how.answer);
            } else {
              // Cancelled: never answered, and the session goes on.
              s.send({ jsonrpc: '2.0', id: 2, method: 'ping' });
              assert.deepEqual((await s.answer(2)).result, {});
              await sleep(300);
              assert.equal(await s.answer(1, 0), undefined, 'a cancelled request is not answered');
            }
            // Let go and given back, whether the process still runs or not.
            await sleep(250);
            const held = desktop.held();
            assert.equal(held.buttons, 0, 'no button held');
            assert.deepEqual(held.keys, [], 'no key down');
            assert.equal(held.spare, spare, 'every spare key code given back');

            if (how.answer === PAUSED) {
              const log = await (await fetch(`http://127.0.0.1:${await s.port()}/log`)).json();
              assert.ok(log.paused);
              assert.ok(log.actions.some((x) => x.kind === 'system' && x.detail === '일시정지 (사람이 마우스를 움직임)'));
            }
          } finally {
            s.proc.kill('SIGKILL');
            await s.exited;
          }
        });
      }
    }
  });
}

test('ping is answered at once while a long text is being typed', async () => {
  const s = startRaw();
  s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'type_text', arguments: { text: 'x'.repeat(500) } } });
  await sleep(300);
  const times = [];
  for (let id = 10; id < 15; id++) {
    const t0 = performance.now();
    s.send({ jsonrpc: '2.0', id, method: 'ping' });
    assert.ok(await s.answer(id, 1000));
    times.push(performance.now() - t0);
  }
  assert.ok(Math.max(...times) < 50, `ping took ${Math.max(...times).toFixed(1)} ms`);
  // A screenshot does not wait behind the typing either.
  const t0 = performance.now();
  s.send({ jsonrpc: '2.0', id: 20, method: 'tools/call', params: { name: 'screenshot', arguments: {} } });
  assert.ok(await s.answer(20, 2000));
  assert.ok(performance.now() - t0 < 1500);
  assert.equal(await s.answer(1, 0), undefined, 'the typing still goes on');
  s.proc.stdin.end();
  assert.equal((await s.exited).code, 0);
  assert.deepEqual(xstate().keys, []);
});

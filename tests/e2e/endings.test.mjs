// Every ending releases everything, and the person stays in charge: one table
// of (desktop x ending x action) against the real binary. Each row starts
// from a clean desktop, starts an action, ends it halfway and asserts that it
// stopped at once, that the expected answer (or none) came back, and that
// within half a second nothing is held: on the test X server no button, no
// key and no remapped key code (tests/tools/xstate); on a Wayland compositor
// no button or key that the GTK probe window got pressed and not released.
// The endings the program cannot see (SIGKILL, which is also what the OOM
// killer sends, and crashes) are the guardian's on X11 and wlroots, and
// GNOME's own on GNOME.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startRaw, startClient, postControl, sleep, xdotool, pointerLocation, TOOLS, textOf } from './lib.mjs';
import { WAYLAND_DESKTOPS, have } from './compositors.mjs';
import { Probe } from './probe.mjs';

const xstate = (...args) => JSON.parse(execFileSync(`${TOOLS}/xstate`, args, { encoding: 'utf8' }));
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
  // Nothing of the program runs after these.
  'SIGKILL (the OOM killer)': { end: (s) => s.proc.kill('SIGKILL'), dies: 'SIGKILL' },
  SIGSEGV: { end: (s) => s.proc.kill('SIGSEGV'), dies: 'SIGSEGV' },
  SIGABRT: { end: (s) => s.proc.kill('SIGABRT'), dies: 'SIGABRT' },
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
  guardian: true,
  prepare: () => xdotool('mousemove', '700', '500'),
  person: () => xdotool('mousemove', '--', '5', '5'),
  held() {
    const s = xstate();
    return { buttons: s.mask & 0x1f00, keys: s.keys, spare: s.spare };
  },
  async reset() { xstate('--release'); },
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
    // mutter lets go of everything a remote-desktop session pressed when the
    // session's bus connection closes; sway keeps a dead client's buttons.
    guardian: d.name !== 'gnome',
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
    // A fresh compositor and probe: nothing held, nothing remembered.
    async reset() {
      await desktop.after();
      await desktop.before();
    },

    held() {
      const h = desktop.probe.held();
      return { buttons: h.buttons.length, keys: h.keys, spare: 0 };
    },
  };
  return desktop;
}

const DESKTOPS = [X11, ...WAYLAND_DESKTOPS.map(wayland)];

const isClean = (held, spare) => held.buttons === 0 && held.keys.length === 0 && held.spare === spare;

// What is held once it is let go of, or after `ms` what is held still.
async function settled(desktop, spare, ms = 500) {
  const end = performance.now() + ms;
  for (;;) {
    const held = desktop.held();
    if (isClean(held, spare) || performance.now() > end) return held;
    await sleep(20);
  }
}

function assertClean(held, spare) {
  assert.equal(held.buttons, 0, 'no button held');
  assert.deepEqual(held.keys, [], 'no key down');
  assert.equal(held.spare, spare, 'every spare key code given back');
}

// The guardian of a running server: its child started with --guardian.
function guardianOf(pid) {
  let children = [];
  try {
    children = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').map(Number);
  } catch { /* none */ }
  return children.find((c) => {
    try {
      return readFileSync(`/proc/${c}/cmdline`, 'utf8').includes('--guardian');
    } catch {
      return false;
    }
  });
}
const alive = (pid) => {
  try {
    const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
    return state !== 'Z';
  } catch {
    return false;
  }
};
const processGroup = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[2]);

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
        if (what.ms === 0 && how.exit === undefined && !how.dies) continue;
        if (how.person && !(desktop.personLag < what.ms)) continue;
        test(`${ending} during ${action}`, async () => {
          if (!isClean(desktop.held(), desktop.held().spare)) await desktop.reset();
          const spare = desktop.held().spare;
          desktop.prepare();
          const s = startRaw(desktop.env);
          try {
            await s.port();
            const guardian = guardianOf(s.proc.pid);
            assert.equal(Boolean(guardian), desktop.guardian, 'a guardian runs where the desktop needs one');
            s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: what.tool, arguments: what.args } });
            await sleep(Math.min(300, what.ms / 2));
            const t0 = performance.now();
            await how.end(s, desktop);

            if (how.dies) {
              assert.equal((await s.exited).signal, how.dies);
              assertClean(await settled(desktop, spare), spare);
              assert.ok(performance.now() - t0 < 500 + 100, `let go of after ${performance.now() - t0} ms`);
              // The guardian, its work done, is gone too.
              for (let i = 0; guardian && alive(guardian) && i < 50; i++) await sleep(20);
              assert.ok(!guardian || !alive(guardian), 'the guardian outlived the program');
              return;
            }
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
            assertClean(await settled(desktop, spare), spare);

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

    test('the guardian killed first is replaced, in a group of its own; then a kill leaves nothing held',
      { skip: !desktop.guardian && 'this desktop lets go of a dead client by itself' }, async () => {
        if (!isClean(desktop.held(), desktop.held().spare)) await desktop.reset();
        const spare = desktop.held().spare;
        desktop.prepare();
        const s = startRaw(desktop.env);
        try {
          await s.port();
          const first = guardianOf(s.proc.pid);
          assert.ok(first, 'a guardian runs');
          assert.notEqual(processGroup(first), processGroup(s.proc.pid), 'the guardian has a process group of its own');
          process.kill(first, 'SIGKILL');
          let second;
          for (let i = 0; i < 100 && !(second && second !== first); i++) {
            await sleep(20);
            second = guardianOf(s.proc.pid);
          }
          assert.ok(second && second !== first, 'another guardian started');
          // Said right after the new guardian is spawned, which pgrep may see
          // first.
          const told = /보호 프로세스가 끝나 새로 시작했습니다/;
          for (let i = 0; i < 100 && !told.test(s.stderr()); i++) await sleep(20);
          assert.match(s.stderr(), told);
          s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'drag', arguments: ACTIONS.drag.args } });
          await sleep(300);
          s.proc.kill('SIGKILL');
          await s.exited;
          assertClean(await settled(desktop, spare), spare);
        } finally {
          s.proc.kill('SIGKILL');
          await s.exited;
        }
      });
  });
}

// The guardian stopped (SIGSTOP, which it cannot ignore) reads nothing: the
// program must go on without waiting for it, see it as gone and start
// another, and every ending must still end at once and let go.
describe('a stopped guardian freezes nothing', () => {
  const state = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];

  test('the terminal\'s stop signals do not stop the guardian', async () => {
    const s = startRaw();
    try {
      await s.port();
      const guardian = guardianOf(s.proc.pid);
      assert.ok(guardian, 'a guardian runs');
      for (const sig of ['SIGTSTP', 'SIGTTIN', 'SIGTTOU']) {
        process.kill(guardian, sig);
        await sleep(100);
        assert.notEqual(state(guardian), 'T', `${sig} stopped the guardian`);
      }
    } finally {
      s.proc.kill('SIGKILL');
      await s.exited;
    }
  });

  test('typing, the stop button, the other calls and the endings go on; the guardian is replaced; nothing stays held',
    async () => {
      await X11.reset();
      const spare = X11.held().spare;
      const s = startRaw();
      let first, second;
      const type = (id) => s.send({ jsonrpc: '2.0', id, method: 'tools/call',
        params: { name: 'type_text', arguments: { text: 'AbCd'.repeat(75) } } });  // Shift down and up, 6 s
      try {
        const port = await s.port();
        first = guardianOf(s.proc.pid);
        process.kill(first, 'SIGSTOP');
        type(1);
        // A stopped guardian's side of the channel is full 70 to 140
        // characters in; a second later it counts as gone.
        const told = /보호 프로세스가 1초 넘게 기록을 읽지 않아 끝내고 새로 시작했습니다/;
        for (let i = 0; i < 300 && !told.test(s.stderr()); i++) await sleep(20);
        assert.match(s.stderr(), told);
        let t0 = performance.now();
        await postControl(port, 'stop');
        const stopped = await s.answer(1, 2000);
        assert.ok(stopped, `the stop left the typing running for ${performance.now() - t0} ms`);
        assert.equal(textOf(stopped.result), STOPPED);
        assertClean(await settled(X11, spare), spare);
        s.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'screen_size', arguments: {} } });
        assert.ok(await s.answer(2, 2000), 'screen_size answered');
        second = guardianOf(s.proc.pid);
        assert.ok(second && second !== first, 'another guardian runs');
        assert.ok(!alive(first), 'the stopped guardian was ended');

        // The new one stopped too, while the program is ended in the
        // middle of typing: it ends at once and lets go.
        await postControl(port, 'clear_stop');
        process.kill(second, 'SIGSTOP');
        type(3);
        await sleep(3500);
        t0 = performance.now();
        s.proc.kill('SIGTERM');
        const { code, at } = await s.exited;
        assert.equal(code, 128 + 15);
        assert.ok(at - t0 < 500 + 200, `ended after ${at - t0} ms`);
        assertClean(await settled(X11, spare), spare);
      } finally {
        s.proc.kill('SIGKILL');
        await s.exited;
        // Stopped, they would never see the program's end.
        for (const g of [first, second]) if (g && alive(g)) process.kill(g, 'SIGKILL');
      }
    });
});

test('ping is answered at once while a long text is being typed; a screenshot waits for it', async () => {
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
  // A screenshot shows what the calls before it did: it waits for the
  // typing, and comes once the typing is cancelled.
  s.send({ jsonrpc: '2.0', id: 20, method: 'tools/call', params: { name: 'screenshot', arguments: {} } });
  assert.equal(await s.answer(20, 500), undefined, 'a screenshot went ahead of the typing before it');
  s.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1, reason: 'test' } });
  assert.ok(await s.answer(20, 3000), 'the screenshot came after the typing ended');
  assert.equal(await s.answer(1, 0), undefined, 'a cancelled request is not answered');
  s.proc.stdin.end();
  assert.equal((await s.exited).code, 0);
  assert.deepEqual(xstate().keys, []);
});

test('calls sent without waiting see the effects of the calls before them, and the log keeps their order', async () => {
  xdotool('mousemove', '0', '0');
  const s = startRaw();
  try {
    const call = (id, name, args = {}) =>
      s.send({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
    call(1, 'move_mouse', { x: 683, y: 426 });
    call(2, 'cursor_position');
    call(3, 'drag', { x1: 100, y1: 100, x2: 1200, y2: 800 });
    call(4, 'cursor_position');
    call(5, 'screenshot');
    const where = async (id) => (await s.answer(id, 5000)).result.structuredContent.logical;
    const afterMove = await where(2);
    const afterDrag = await where(4);
    assert.ok(await s.answer(5, 5000));
    // Nothing moves the pointer after the drag: where it is now is where the
    // drag left it, and the move put it elsewhere.
    const now = pointerLocation();
    assert.deepEqual(afterDrag, now, 'cursor_position was answered before the drag ended');
    assert.notDeepEqual(afterMove, { x: 0, y: 0 }, 'cursor_position was answered before the move');
    assert.notDeepEqual(afterMove, afterDrag);
    const log = await (await fetch(`http://127.0.0.1:${await s.port()}/log`)).json();
    assert.deepEqual(log.actions.map((a) => a.kind).filter((k) => k !== 'system'), ['move', 'drag', 'screenshot']);
  } finally {
    s.proc.kill('SIGKILL');
    await s.exited;
  }
});

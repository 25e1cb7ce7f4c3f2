// Every ending releases everything, and the person stays in charge: one table
// of (ending x action) against the real binary on the test X server. Each row
// starts an action, ends it halfway and asserts that it stopped at once,
// that the expected answer (or none) came back, and that afterwards the X
// server holds no button, no key and no remapped key code (tests/tools/xstate).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startRaw, postControl, sleep, xdotool, TOOLS, textOf } from './lib.mjs';

const xstate = () => JSON.parse(execFileSync(`${TOOLS}/xstate`, { encoding: 'utf8' }));
const STOPPED = '⛔ 제어가 차단됨: 정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.';
const PAUSED = '⛔ 제어가 차단됨: 일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.';
const HANGUL = Array.from({ length: 120 }, (_, i) => String.fromCodePoint(0xac00 + i * 53)).join('');

// Each action, with how long it would take if nobody ended it.
const ACTIONS = {
  drag: { tool: 'drag', args: { x1: 100, y1: 100, x2: 1200, y2: 800 }, ms: 420 },
  chord: { tool: 'press_key', args: { keys: 'ctrl+shift+alt+super+a' }, ms: 0 },
  'ASCII typing': { tool: 'type_text', args: { text: 'mirevo '.repeat(40) }, ms: 5600 },
  'Hangul typing (spare key codes)': { tool: 'type_text', args: { text: HANGUL }, ms: 2400 },
};

// What ends the action, and how the server must respond.
const ENDINGS = {
  SIGTERM: { end: (s) => s.proc.kill('SIGTERM'), exit: 128 + 15 },
  SIGINT: { end: (s) => s.proc.kill('SIGINT'), exit: 128 + 2 },
  'end of input': { end: (s) => s.proc.stdin.end(), exit: 0 },
  cancellation: {
    end: (s) => s.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1, reason: 'test' } }),
  },
  stop: { end: async (s) => postControl(await s.port(), 'stop'), answer: STOPPED },
  'the person moves the mouse': {
    end: () => xdotool('mousemove', '--', '5', '5'),
    answer: PAUSED,
  },
};

describe('every ending halts the action and leaves nothing held', () => {
  for (const [ending, how] of Object.entries(ENDINGS)) {
    for (const [action, what] of Object.entries(ACTIONS)) {
      // A chord is over in a millisecond: only the endings that kill the
      // process can still meet it; the rest have nothing to halt.
      if (what.ms === 0 && how.exit === undefined) continue;
      test(`${ending} during ${action}`, async () => {
        const spare = xstate().spare;
        xdotool('mousemove', '700', '500');
        const s = startRaw();
        await s.port();
        s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: what.tool, arguments: what.args } });
        await sleep(Math.min(300, what.ms / 2));
        const t0 = performance.now();
        await how.end(s);

        if (how.exit !== undefined) {
          const { code, at } = await s.exited;
          assert.equal(code, how.exit);
          assert.ok(at - t0 < 500 + 200 /* the spare codes' cool-down */, `ended after ${at - t0} ms`);
          assert.equal(await s.answer(1, 0), undefined, 'a halted action is not answered');
        } else if (how.answer) {
          const a = await s.answer(1, 1000);
          assert.ok(a, 'answered');
          assert.ok(performance.now() - t0 < 500, `answered after ${performance.now() - t0} ms`);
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
        const after = xstate();
        assert.equal(after.mask & 0x1f00, 0, 'no button held');
        assert.deepEqual(after.keys, [], 'no key down');
        assert.equal(after.spare, spare, 'every spare key code given back');

        if (how.answer === PAUSED) {
          const log = await (await fetch(`http://127.0.0.1:${await s.port()}/log`)).json();
          assert.ok(log.paused);
          assert.ok(log.actions.some((x) => x.kind === 'system' && x.detail === '일시정지 (사람이 마우스를 움직임)'));
        }
        s.proc.kill('SIGKILL');
        await s.exited;
      });
    }
  }
});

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

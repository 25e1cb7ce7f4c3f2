// Every action that sent input is in the log, also when it was cut short:
// its usual entry, marked "⛔ 중단됨: <why> (<how far>)". One table of
// (ending x action) on X: each row waits until the action's input has begun
// to reach the desktop (the pointer left its place; characters arrived in
// the Tk text box), ends it, and reads the dashboard's log. Typing's entry
// shows exactly what the box received.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRaw, postControl, sleep, xdotool, pointerLocation } from './lib.mjs';
import { TkText } from './apps.mjs';

const ENDINGS = {
  cancellation: {
    end: (s) => s.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1, reason: 'test' } }),
    why: '요청 취소 또는 종료',
  },
  stop: { end: async (s) => postControl(await s.port(), 'stop'), why: '정지' },
  'the person taking the mouse': { end: () => xdotool('mousemove', '--', '5', '5'), why: '사람이 넘겨받아 일시정지' },
};

// How each action is started, how to tell its input has begun, and what its
// entry must read, given what the desktop received.
const ACTIONS = {
  drag: {
    tool: 'drag',
    args: { x1: 100, y1: 100, x2: 1200, y2: 800 },
    begun: async () => { const p = pointerLocation(); return p.x !== 700 || p.y !== 500; },
    entry: async (why) => new RegExp(`^\\(100,100\\)→\\(1200,800\\) ⛔ 중단됨: ${why} \\((.+)\\)$`),
  },
  typing: {
    tool: 'type_text',
    args: { text: 'echo pwned\nmirevo '.repeat(10) },
    begun: async (box) => (await box.text()).length > 0,
    entry: async (why, box) => {
      await sleep(300);  // keys still in flight
      const typed = await box.text();
      const shown = [...typed].slice(0, 40).join('').replace(/\n/g, '\\n') + ([...typed].length > 40 ? '…' : '');
      return `'${shown}' ⛔ 중단됨: ${why} (180자 중 ${[...typed].length}자를 입력함)`;
    },
  },
};

describe('an action cut short after its input went out is logged, marked', () => {
  let box;
  before(async () => {
    box = new TkText();
    await box.start();
  });
  after(async () => box?.close());

  for (const [ending, how] of Object.entries(ENDINGS)) {
    for (const [action, what] of Object.entries(ACTIONS)) {
      test(`${ending} during ${action}`, async () => {
        await box.clear();
        await box.focus();
        xdotool('mousemove', '700', '500');
        const s = startRaw();
        try {
          await s.port();
          s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: what.tool, arguments: what.args } });
          const end = Date.now() + 5000;
          while (!(await what.begun(box))) {
            assert.ok(Date.now() < end, 'the action never began');
            await sleep(5);
          }
          await sleep(50);
          await how.end(s);
          await sleep(300);
          const log = await (await fetch(`http://127.0.0.1:${await s.port()}/log`)).json();
          const entries = log.actions.filter((a) => a.kind === (action === 'drag' ? 'drag' : 'type'));
          assert.equal(entries.length, 1, JSON.stringify(log.actions));
          const want = await what.entry(how.why, box);
          if (want instanceof RegExp) assert.match(entries[0].detail, want);
          else assert.equal(entries[0].detail, want);
        } finally {
          s.proc.kill('SIGKILL');
          await s.exited;
        }
      });
    }
  }
});

// A display that accepts connections and never answers (a stopped or
// deadlocked server) never hangs the program: connecting has a time limit,
// after which the tools answer with the display error and everything else
// (the protocol, the dashboard, the self-check, the ending) works. The
// silent servers are Unix sockets of this test that accept and say nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { BIN, serverEnv, sleep, startRaw, textOf } from './lib.mjs';

// Listens at `where` and answers nothing, ever; every connection is kept.
async function silent(where) {
  const held = [];
  const server = net.createServer((c) => { held.push(c); c.on('error', () => {}); });
  await new Promise((resolve, reject) => server.listen(where, resolve).on('error', reject));
  return { close: () => { held.forEach((c) => c.destroy()); server.close(); } };
}

// A display number whose X socket is free.
function freeDisplay() {
  for (let n = 470; n < 520; n++) if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return n;
  throw new Error('no free display number');
}

function runCheck(env) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const p = spawn(BIN, ['--check'], { env: serverEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    const kill = setTimeout(() => p.kill('SIGKILL'), 30000);
    p.on('exit', (code) => { clearTimeout(kill); resolve({ code, out, ms: performance.now() - t0 }); });
  });
}

const SILENT_X = /X 디스플레이 ":\d+"\(DISPLAY\)가 연결을 받고도 3초 안에 응답하지 않습니다/;

const CASES = [
  { what: 'the X display', wayland: false },
  { what: 'the Wayland compositor, its session bus and the X display', wayland: true },
];

for (const c of CASES) {
  test(`${c.what} silent: the tools answer the display error, the rest works`, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevo-silent-'));
    fs.mkdirSync('/tmp/.X11-unix', { recursive: true, mode: 0o1777 });
    const n = freeDisplay();
    const servers = [await silent(`/tmp/.X11-unix/X${n}`)];
    const env = { DISPLAY: `:${n}` };
    if (c.wayland) {
      servers.push(await silent(path.join(dir, 'wayland-0')), await silent(path.join(dir, 'bus')));
      Object.assign(env, {
        XDG_SESSION_TYPE: 'wayland', XDG_RUNTIME_DIR: dir, WAYLAND_DISPLAY: 'wayland-0',
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dir, 'bus')}`,
      });
    }
    const limit = (c.wayland ? 3 : 1) * 3000 + 2000;  // each silent connection waits 3 s at most
    try {
      const check = await runCheck(env);
      assert.equal(check.code, 1);
      assert.match(check.out, SILENT_X);
      assert.ok(check.ms < limit, `--check took ${check.ms} ms`);

      const t0 = performance.now();
      const s = startRaw(env);
      try {
        await s.port();
        const banner = performance.now() - t0;
        assert.ok(banner < limit, `no banner for ${banner} ms`);
        assert.ok(await s.answer(0, limit), 'initialize answered');
        const t1 = performance.now();
        s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'screen_size', arguments: {} } });
        s.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'move_mouse', arguments: { x: 1, y: 1 } } });
        s.send({ jsonrpc: '2.0', id: 3, method: 'ping' });
        assert.deepEqual((await s.answer(3, 1000)).result, {}, 'ping does not wait behind the display');
        const size = await s.answer(1, 10000);
        assert.equal(size.result.isError, true);
        assert.match(textOf(size.result), SILENT_X);
        const move = await s.answer(2, 10000);
        assert.match(textOf(move.result), new RegExp('^오류: ' + SILENT_X.source));
        const tools = performance.now() - t1;
        if (!c.wayland) {
          // The answer tells when the display is tried again: a call before
          // then fails at once, and the first one after it tries.
          const again = async (id) => {
            const t = performance.now();
            s.send({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'screen_size', arguments: {} } });
            const a = await s.answer(id, 10000);
            return { text: textOf(a.result), ms: performance.now() - t };
          };
          const NEXT = /(\d+)초 뒤의 호출부터 다시 연결을 시도하며, 그 전의 호출은 기다리지 않고 이 오류로 답합니다\.$/;
          const soon = await again(10);
          const m = soon.text.match(NEXT);
          assert.ok(m, soon.text);
          assert.ok(soon.ms < 1000, `a call before the next try waited ${soon.ms} ms`);
          const seconds = Number(m[1]);
          assert.ok(seconds >= 1 && seconds <= 5, soon.text);
          await sleep(seconds * 1000 + 200);
          const later = await again(11);
          assert.ok(later.ms >= 2500, `the call ${seconds} s later did not try the display (${later.ms} ms)`);
          assert.match(later.text, /5초 뒤의 호출부터/);
        }
        // The dashboard's log answers meanwhile.
        const log = await (await fetch(`http://127.0.0.1:${await s.port()}/log`)).json();
        assert.equal(log.actions[0].detail, 'mirevo 시작됨');
        t.diagnostic(`--check ${check.ms.toFixed(0)} ms, banner ${banner.toFixed(0)} ms, both tools answered in ${tools.toFixed(0)} ms`);
        const t2 = performance.now();
        s.proc.stdin.end();
        const { code, at } = await s.exited;
        assert.equal(code, 0);
        assert.ok(at - t2 < 5000, 'ended');
      } finally {
        s.proc.kill('SIGKILL');
      }
    } finally {
      servers.forEach((x) => x.close());
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

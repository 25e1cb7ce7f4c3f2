// What works on any desktop this program runs on, granted permissions or not
// (the part of the suite a hosted Mac without a person to grant Screen
// Recording and Accessibility can run): the protocol, the self-check, the
// dashboard, and a screenshot that is either an image or a tool error saying
// what to turn on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { BIN, serverEnv, startClient, startRaw, sleep, textOf } from './lib.mjs';

test('protocol, self-check and dashboard answer, and a screenshot says what it needs', async () => {
  const check = spawnSync(BIN, ['--check'], { env: serverEnv({}), encoding: 'utf8' });
  assert.ok(check.status === 0 || check.status === 1, check.stderr);
  assert.match(check.stdout, /^✔ 백엔드: \w+/);
  assert.match(check.stdout, /^✔ 대시보드 사용자 확인: (inet_diag|\/proc\/net\/tcp|libproc|tcp-table) /m);

  const server = await startClient();
  try {
    assert.equal((await server.client.listTools()).tools.length, 11);
    const shot = await server.client.callTool({ name: 'screenshot', arguments: {} });
    if (shot.isError) {
      // No permission, or no display: the assistant is told which.
      assert.match(textOf(shot), /화면 기록|DISPLAY|디스플레이/);
    } else {
      assert.match(shot.content[0].mimeType, /^image\/(png|jpeg)$/);
    }
    const port = await server.port();
    const log = await (await fetch(`http://127.0.0.1:${port}/log`)).json();
    assert.equal(log.actions[0].detail, 'mirevo 시작됨');
  } finally {
    await server.close();
  }
});

// pid, parent, group and command of every living process (zombies left
// out), by ps (Linux and macOS).
function processes() {
  return execFileSync('ps', ['-A', '-o', 'pid=,ppid=,pgid=,stat=,command='], { encoding: 'utf8' })
    .trim().split('\n').map((l) => {
      const [pid, ppid, pgid, stat, ...cmd] = l.trim().split(/\s+/);
      return { pid: Number(pid), ppid: Number(ppid), pgid: Number(pgid), stat, cmd: cmd.join(' ') };
    }).filter((p) => !p.stat.startsWith('Z'));
}

test('the guardian runs in a group of its own and ends with the program, however it ends', async () => {
  for (const ending of ['end of input', 'SIGKILL']) {
    const s = startRaw();
    await s.port();
    const all = processes();
    const me = all.find((p) => p.pid === s.proc.pid);
    const guardian = all.find((p) => p.ppid === s.proc.pid && p.cmd.includes('--guardian'));
    // GNOME's desktop lets go of a dead session by itself and needs none.
    if (guardian) assert.notEqual(guardian.pgid, me.pgid, 'the signals of the program\'s group reach the guardian');
    if (ending === 'SIGKILL') s.proc.kill('SIGKILL');
    else s.proc.stdin.end();
    await s.exited;
    for (let i = 0; guardian && i < 50 && processes().some((p) => p.pid === guardian.pid); i++) await sleep(20);
    assert.ok(!guardian || !processes().some((p) => p.pid === guardian.pid), `the guardian outlived the program (${ending})`);
  }
});

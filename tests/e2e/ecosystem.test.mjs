// What a person setting mirevo up meets besides the tools themselves: titles,
// hints and output schemas by protocol version, structured results, progress
// notifications, the self-check, and the Debian package run from where it
// unpacks.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { BIN, rawSession, serverEnv, startRaw, INITIALIZED } from './lib.mjs';

const OBSERVING = ['screenshot', 'screen_size', 'cursor_position'];

const initialize = (version) => JSON.stringify({
  jsonrpc: '2.0', id: 0, method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
const request = (id, method, params = {}) => JSON.stringify({ jsonrpc: '2.0', id, method, params });

async function listAndReport(version) {
  const { stdoutLines } = await rawSession([initialize(version), INITIALIZED, request(1, 'tools/list'),
    request(2, 'tools/call', { name: 'screen_size', arguments: {} }),
    request(3, 'tools/call', { name: 'cursor_position', arguments: {} })], {}, { answers: 4 });
  const byId = new Map(stdoutLines.map((l) => JSON.parse(l)).map((m) => [m.id, m]));
  assert.equal(byId.get(0).result.protocolVersion, version);
  return { tools: byId.get(1).result.tools, size: byId.get(2).result, cursor: byId.get(3).result };
}

// {'image_px': {'w': 1366, ...}} as the object it spells.
const fromReportText = (text) => JSON.parse(text.replaceAll("'", '"'));

describe('tool metadata by protocol version', () => {
  for (const version of ['2025-06-18', '2025-11-25']) {
    test(`${version}: titles, hints, output schemas and structured results`, async () => {
      const { tools, size, cursor } = await listAndReport(version);
      assert.equal(tools.length, 11);
      for (const t of tools) {
        assert.ok(t.title, t.name);
        const observing = OBSERVING.includes(t.name);
        const want = observing
          ? { title: t.title, readOnlyHint: true, openWorldHint: false }
          : { title: t.title, readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false };
        assert.deepEqual(t.annotations, want, t.name);
      }
      const schemas = Object.fromEntries(tools.filter((t) => t.outputSchema).map((t) => [t.name, t.outputSchema]));
      assert.deepEqual(Object.keys(schemas).sort(), ['cursor_position', 'screen_size']);
      // The numbers as data equal the numbers of the text, which is unchanged.
      for (const r of [size, cursor]) {
        assert.equal(r.content.length, 1);
        assert.deepEqual(r.structuredContent, fromReportText(r.content[0].text));
      }
      assert.deepEqual(Object.keys(size.structuredContent), ['image_px', 'physical_px', 'logical']);
    });
  }

  test('2024-11-05: the tools exactly as before, text alone', async () => {
    const { tools, size, cursor } = await listAndReport('2024-11-05');
    for (const t of tools) assert.deepEqual(Object.keys(t), ['name', 'description', 'inputSchema'], t.name);
    assert.equal(size.structuredContent, undefined);
    assert.equal(cursor.structuredContent, undefined);
  });
});

test('progress notifications carry the token, in order, at most ten a second, all before the answer', async () => {
  const s = startRaw();
  const text = 'progress '.repeat(12);  // 108 characters, about 2 s
  s.send({ jsonrpc: '2.0', id: 7, method: 'tools/call',
    params: { name: 'type_text', arguments: { text }, _meta: { progressToken: 'tok-1' } } });
  const answer = await s.answer(7, 10000);
  assert.ok(answer);
  const at = s.messages.indexOf(answer);
  const notes = s.messages.filter((m) => m.method === 'notifications/progress');
  assert.ok(notes.length >= 5 && notes.length <= 25, `${notes.length} notifications`);
  assert.ok(notes.every((n) => s.messages.indexOf(n) < at), 'none after the answer');
  assert.ok(notes.every((n) => n.params.progressToken === 'tok-1' && n.params.total === text.length));
  const progress = notes.map((n) => n.params.progress);
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
  // A call without a token gets none.
  const before = s.messages.length;
  s.send({ jsonrpc: '2.0', id: 8, method: 'tools/call', params: { name: 'drag', arguments: { x1: 10, y1: 10, x2: 300, y2: 200 } } });
  await s.answer(8);
  assert.ok(!s.messages.slice(before).some((m) => m.method === 'notifications/progress'));
  s.proc.stdin.end();
  await s.exited;
});

describe('mirevo --check', () => {
  const check = (env, bin = BIN) => spawnSync(bin, ['--check'], { env: serverEnv(env), encoding: 'utf8' });

  test('on this X server every item is there', () => {
    const r = check({});
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const lines = r.stdout.trim().split('\n');
    assert.ok(lines.slice(0, -1).every((l) => l.startsWith('✔ ')), r.stdout);
    assert.match(r.stdout, /백엔드: x11/);
    assert.match(r.stdout, /XTEST/);
  });

  test('a backend asked for and not used: the check says what was asked, and why another is used', () => {
    const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', XDG_RUNTIME_DIR: '/nonexistent' };
    for (const [asked, line] of [
      ['gnome', /^✔ 백엔드: x11 \(MIREVO_BACKEND=gnome로 지정됐지만 GNOME 백엔드를 쓸 수 없어 X11을 씀: .+\)$/m],
      ['wlroots', /^✔ 백엔드: x11 \(MIREVO_BACKEND=wlroots로 지정됐지만 wlroots 백엔드를 쓸 수 없어 X11을 씀: .+\)$/m],
      ['kde', /^✔ 백엔드: x11 \(MIREVO_BACKEND=kde는 백엔드 이름\(x11, gnome, wlroots\)이 아니어서 세션에 따라 고름; Wayland 세션이 아님\)$/m],
      ['x11', /^✔ 백엔드: x11 \(MIREVO_BACKEND=x11로 지정됨\)$/m],
    ]) {
      const r = check({ ...noBus, MIREVO_BACKEND: asked });
      assert.match(r.stdout, line, asked);
    }
  });

  test('without a display the matching line says what to do, and the exit is not 0', () => {
    const r = check({ DISPLAY: '' });
    assert.notEqual(r.status, 0);
    assert.match(r.stdout, /^✗ .*DISPLAY/m);
  });

  test('X11 types text, so a missing clipboard command is no fault', () => {
    const r = check({ PATH: '/nonexistent' });
    assert.equal(r.status, 0, r.stdout);
    assert.match(r.stdout, /^✔ 클립보드 명령: 필요 없음/m);
  });

  test('--help and --version go to standard output; other arguments are refused', () => {
    assert.match(execFileSync(BIN, ['--version'], { encoding: 'utf8' }), /^mirevo \d+\.\d+\.\d+\n$/);
    assert.match(execFileSync(BIN, ['--help'], { encoding: 'utf8' }), /--check/);
    const bad = spawnSync(BIN, ['--nope'], { encoding: 'utf8' });
    assert.equal(bad.status, 2);
    assert.equal(bad.stdout, '');
  });
});

test('the Debian package works from where it unpacks', async (t) => {
  const deb = process.env.MIREVO_DEB;
  if (!deb || !existsSync(deb)) return t.skip('no package built (MIREVO_DEB)');
  const root = mkdtempSync(join(tmpdir(), 'mirevo-deb-'));
  try {
    execFileSync('dpkg-deb', ['-x', deb, root]);
    const bin = join(root, 'opt/mirevo/mirevo');
    const r = spawnSync(bin, ['--check'], { env: serverEnv({}), encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.ok(r.stdout.includes(join(root, 'opt/mirevo/static/index.html')), 'finds its page beside itself');
    const client = new Client({ name: 'mirevo-e2e', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: bin, args: [], env: serverEnv({}) }));
    try {
      assert.equal((await client.listTools()).tools.length, 11);
      const size = await client.callTool({ name: 'screen_size', arguments: {} });
      assert.match(size.content[0].text, /^\{'image_px'/);
    } finally {
      await client.close();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

// The dashboard over real HTTP against the real binary: routes, the state
// format, the switches, refusals of other sites, limits and the port choice.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { startClient, startPattern, BIN, TEST_BIN, serverEnv, xdotool, sleep, textOf } from './lib.mjs';
import { decodePng } from './png.mjs';

const BANNER = (port) => `[mirevo] 감시 대시보드: http://127.0.0.1:${port}  (브라우저로 열어 실시간 감시/정지)\n`;

// One HTTP exchange with full control over the headers (Host included).
// Resolves to { status, headers, body: Buffer, text }.
function call(port, { method = 'GET', path = '/', headers = {}, body, host = `127.0.0.1:${port}`, agent = false } = {}) {
  return new Promise((resolve, reject) => {
    const h = { ...headers };
    if (host !== null) h.Host = host;
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: h, setHost: false, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text: buf.toString('utf8') });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

const state = async (port) => JSON.parse((await call(port, { path: '/log' })).text);
const post = (port, body, extra = {}) => call(port, { method: 'POST', path: '/control', body, ...extra });

// Spawns the binary with its input held open; resolves once it has exited
// or printed its banner. Used where the SDK client would get in the way.
function launch(env) {
  const p = spawn(BIN, [], { env: serverEnv(env), stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  let out = '';
  p.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((r) => p.on('exit', (code) => r(code)));
  const ready = new Promise((resolve) => {
    p.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    exited.then(() => resolve(null));
  });
  return { ready, exited, stderr: () => err, stdout: () => out, stop: () => { p.stdin.end(); return exited; } };
}

// Can 127.0.0.1:port be bound the way the program binds it (no address
// reuse)? Node always sets SO_REUSEADDR, so ask Python.
function bindable(port) {
  try {
    execFileSync('python3', ['-c', `import socket; socket.socket().bind(("127.0.0.1", ${port}))`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

describe('dashboard over HTTP', () => {
  let srv;
  let port;
  before(async () => {
    srv = await startClient();
    port = await srv.port();
  });
  after(() => srv.close());

  test('banner names the port on stderr, exactly, before the start entry', async () => {
    assert.ok(srv.stderr().includes(BANNER(port)), srv.stderr());
    const s = await state(port);
    assert.equal(s.actions[0].kind, 'system');
    assert.equal(s.actions[0].detail, 'mirevo 시작됨');
  });

  test('routes: the page, the log in the state format, the protective headers', async () => {
    const page = await call(port, { path: '/?x=1' });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    for (const label of ['정지', '일시정지', '재개']) assert.ok(page.text.includes(`>${label}</button>`), label);

    const log = await call(port, { path: '/log' });
    assert.equal(log.status, 200);
    assert.equal(log.headers['content-type'], 'application/json');
    assert.match(log.text, /^\{"paused":false,"stopped":false,"actions":\[\{"t":\d+\.\d+,"kind":"system","detail":"mirevo 시작됨"\}/);
    const s = JSON.parse(log.text);
    assert.deepEqual(Object.keys(s), ['paused', 'stopped', 'actions']);
    for (const a of s.actions) assert.deepEqual(Object.keys(a), ['t', 'kind', 'detail']);

    for (const res of [page, log, await call(port, { path: '/nowhere' })]) {
      assert.match(res.headers['content-security-policy'], /frame-ancestors 'none'/);
      assert.equal(res.headers['x-frame-options'], 'DENY');
      assert.equal(res.headers['x-content-type-options'], 'nosniff');
      assert.ok(!Object.keys(res.headers).some((h) => h.startsWith('access-control-')), Object.keys(res.headers).join());
    }
  });

  test('control: the four actions, pause twice, and bodies that change nothing', async () => {
    const base = (await state(port)).actions.length;
    let s = JSON.parse((await post(port, '{"action":"pause"}')).text);
    s = JSON.parse((await post(port, JSON.stringify({ action: 'pause' }))).text);
    assert.equal(s.paused, true);
    assert.deepEqual(s.actions.slice(base).map((a) => a.detail), ['일시정지', '일시정지']);

    s = JSON.parse((await post(port, '{"action":"stop"}')).text);
    assert.deepEqual([s.paused, s.stopped, s.actions.at(-1).kind, s.actions.at(-1).detail],
      [true, true, 'system', '정지(킬 스위치)']);

    const before = (await call(port, { path: '/log' })).text;
    for (const body of ['', '{"action":"PAUSE"}', '{"action":"Resume"}', '{"action":1}', '["clear_stop"]',
      '"resume"', 'resume', '{"action":"resume"', '{"action":["resume"]}', '{}']) {
      const res = await post(port, body);
      assert.equal(res.status, 200, body);
      assert.equal(res.text, before, body);
    }

    s = JSON.parse((await post(port, '{"action":"clear_stop"}')).text);
    s = JSON.parse((await post(port, '{"action":"resume"}')).text);
    assert.deepEqual([s.paused, s.stopped], [false, false]);
    assert.deepEqual(s.actions.slice(-2).map((a) => a.detail), ['정지 해제', '재개']);
  });

  test('after 500 logged actions the log holds exactly the newest 300, newest last', async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    for (let i = 0; i < 250; i++) {
      await post(port, '{"action":"pause"}', { agent });
      await post(port, '{"action":"resume"}', { agent });
    }
    agent.destroy();
    const s = await state(port);
    assert.equal(s.actions.length, 300);
    assert.ok(!s.actions.some((a) => a.detail === 'mirevo 시작됨'), 'the oldest entries are gone');
    s.actions.forEach((a, i) => assert.equal(a.detail, i % 2 ? '재개' : '일시정지'));
    for (let i = 1; i < 300; i++) assert.ok(s.actions[i - 1].t <= s.actions[i].t);
  });

  test('screen.png is a fresh capture at physical size and logs nothing', async () => {
    const [w, h] = xdotool('getdisplaygeometry').split(' ').map(Number);
    const before = (await call(port, { path: '/log' })).text;
    for (const path of ['/screen.png', `/screen.png?t=${Date.now()}`]) {
      const res = await call(port, { path });
      assert.equal(res.status, 200);
      assert.equal(res.headers['content-type'], 'image/png');
      assert.equal(res.headers['cache-control'], 'no-store');
      assert.equal(res.body.subarray(12, 16).toString('latin1'), 'IHDR');
      assert.deepEqual([res.body.readUInt32BE(16), res.body.readUInt32BE(20)], [w, h]);
    }
    assert.equal((await call(port, { path: '/log' })).text, before);
  });

  test('the live view answers once the screen changed, and after two seconds at the latest', async () => {
    const pattern = await startPattern('blocks');
    try {
      const first = await call(port, { path: '/screen.png?after=0' });
      assert.equal(first.status, 200);
      const id = first.headers['x-frame-id'];
      assert.match(id, /^\d+$/);

      // A still screen: held, then the same frame again.
      let started = Date.now();
      const still = await call(port, { path: `/screen.png?after=${id}` });
      assert.ok(Date.now() - started >= 1000, `answered after ${Date.now() - started} ms on a still screen`);
      assert.equal(still.status, 200);
      assert.equal(still.headers['x-frame-id'], id);

      // A change while a request waits: answered well before the two
      // seconds are up with the rows that changed, exactly as a fresh capture
      // has them.
      started = Date.now();
      const waiting = call(port, { path: `/screen.png?after=${id}` });
      await sleep(300);
      await pattern.fill(100, 100, 50, 50, 'ff00ff');
      const changed = await waiting;
      assert.ok(Date.now() - started < 1800, `the change took ${Date.now() - started} ms to be answered`);
      const newId = changed.headers['x-frame-id'];
      assert.notEqual(newId, id);
      const at = Number(changed.headers["x-frame-rows"]);
      const rows = decodePng(changed.body);
      const full = decodePng(first.body);
      assert.equal(rows.width, full.width);
      assert.ok(at <= 100 && at + rows.height >= 150 && rows.height < full.height / 2, `rows ${at}+${rows.height}`);
      const o = ((120 - at) * rows.width + 120) * 3;
      assert.deepEqual([...rows.px.subarray(o, o + 3)], [255, 0, 255]);
      const fresh = decodePng((await call(port, { path: '/screen.png' })).body);
      const stride = fresh.width * 3;
      assert.ok(rows.px.equals(fresh.px.subarray(at * stride, (at + rows.height) * stride)), 'the rows are the screen');

      // A page two frames behind gets the rows of both changes.
      await pattern.fill(100, 700, 20, 20, '00ffff');
      const third = await call(port, { path: `/screen.png?after=${newId}` });
      const thirdId = third.headers['x-frame-id'];
      const behind = await call(port, { path: `/screen.png?after=${id}` });
      assert.equal(behind.headers['x-frame-id'], thirdId);
      const span = decodePng(behind.body);
      const from = Number(behind.headers['x-frame-rows']);
      assert.ok(from <= 100 && from + span.height >= 720, `rows ${from}+${span.height}`);

      // A frame it does not know (of an earlier run, no number at all): the
      // whole newest frame.
      for (const after of ['1', 'x']) {
        const res = await call(port, { path: `/screen.png?after=${after}` });
        assert.equal(res.headers['x-frame-id'], thirdId, after);
        assert.equal(res.headers['x-frame-rows'], undefined);
        assert.equal(decodePng(res.body).height, full.height);
      }
    } finally {
      pattern.close();
    }
  });

  test('other hosts, origins and sites are refused and change nothing', async () => {
    const before = (await call(port, { path: '/log' })).text;
    const refused = [
      ...['evil.example', `evil.example:${port}`, '127.0.0.1', `127.0.0.1:${port + 1}`, `rebind.example:${port}`, null]
        .flatMap((host) => [{ host, path: '/screen.png' }, { host, path: '/log' }, { host, path: '/' },
          { host, method: 'POST', path: '/control', body: '{"action":"stop"}' }]),
      ...['http://evil.example', 'null', `http://127.0.0.1:${port + 1}`, `https://127.0.0.1:${port}`]
        .map((origin) => ({ method: 'POST', path: '/control', body: '{"action":"stop"}', headers: { Origin: origin } })),
      ...['cross-site', 'same-site'].flatMap((site) => [
        { path: '/screen.png', headers: { 'Sec-Fetch-Site': site } },
        { path: '/log', headers: { 'Sec-Fetch-Site': site } },
        { method: 'POST', path: '/control', body: '{"action":"stop"}', headers: { 'Sec-Fetch-Site': site } }]),
    ];
    for (const r of refused) {
      const res = await call(port, r);
      assert.equal(res.status, 403, JSON.stringify(r));
      assert.ok(!res.headers['content-type'].startsWith('image/'), JSON.stringify(r));
    }
    assert.equal((await call(port, { path: '/log' })).text, before);

    // The page's own requests and plain clients keep working.
    for (const origin of [`http://127.0.0.1:${port}`, `http://localhost:${port}`]) {
      const res = await post(port, '', { headers: { Origin: origin, 'Sec-Fetch-Site': 'same-origin' } });
      assert.equal(res.status, 200, origin);
    }
    assert.equal((await call(port, { path: '/log', host: `LOCALHOST:${port}` })).status, 200);
  });

  test('another user of this machine is refused: no screen, no log, no undoing the stop', async (t) => {
    if (process.getuid() !== 0) return t.skip('needs root to run a client as another user');
    await post(port, '{"action":"stop"}');
    // A client running as nobody (uid 65534), as any other local account.
    const script = `
      const http = require('node:http');
      const ask = (method, path, body) => new Promise((resolve) => {
        const req = http.request({ host: '127.0.0.1', port: ${port}, method, path }, (res) => {
          res.resume(); res.on('end', () => resolve(res.statusCode));
        });
        req.on('error', () => resolve('closed'));
        req.end(body);
      });
      (async () => console.log(JSON.stringify([await ask('GET', '/screen.png'), await ask('GET', '/log'),
        await ask('POST', '/control', '{"action":"clear_stop"}')])))();`;
    const out = execFileSync(process.execPath, ['-e', script], { uid: 65534, gid: 65534, encoding: 'utf8' });
    assert.deepEqual(JSON.parse(out), [403, 403, 403]);
    const state = JSON.parse((await call(port, { path: '/log' })).text);
    assert.equal(state.stopped, true, 'the stop stands');
    await post(port, '{"action":"clear_stop"}');
  });

  test('unknown paths 404, wrong methods 405, an oversized body 413 unread', async () => {
    assert.equal((await call(port, { path: '/index.html' })).status, 404);
    assert.equal((await call(port, { path: '/screen.jpg' })).status, 404);
    assert.equal((await call(port, { path: '/control' })).status, 405);
    assert.equal((await call(port, { method: 'POST', path: '/log', body: '{}' })).status, 405);
    assert.equal((await call(port, { method: 'DELETE', path: '/screen.png' })).status, 405);

    const before = (await call(port, { path: '/log' })).text;
    const big = JSON.stringify({ action: 'stop', pad: 'x'.repeat(64 * 1024) });
    assert.equal((await post(port, big)).status, 413);
    assert.equal((await call(port, { path: '/log' })).text, before);
  });

  test('a body held back for 100-continue is asked for and read', async () => {
    const body = JSON.stringify({ action: 'pause', pad: 'x'.repeat(2000) });
    const sock = net.connect(port, '127.0.0.1');
    let got = '';
    sock.on('data', (d) => {
      got += d;
      if (got.startsWith('HTTP/1.1 100 ') && !sock.sent) { sock.sent = true; sock.write(body); }
    });
    sock.write(`POST /control HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nExpect: 100-continue\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n`);
    await new Promise((r) => sock.on('close', r));
    assert.match(got, /^HTTP\/1\.1 100 Continue\r\n\r\nHTTP\/1\.1 200 OK/);
    assert.equal((await state(port)).paused, true);
    await post(port, '{"action":"resume"}');
  });

  test('a client that never finishes its request is closed and holds up no one', async () => {
    const slow = net.connect(port, '127.0.0.1');
    slow.write(`GET /log HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    const closed = new Promise((r) => slow.on('close', r));
    const t0 = Date.now();
    assert.equal((await call(port, { path: '/log' })).status, 200);
    assert.equal((await call(port, { path: '/screen.png' })).status, 200);
    await closed;
    const waited = Date.now() - t0;
    assert.ok(waited > 5000 && waited < 20000, `closed after ${waited} ms`);
  });
});

describe('dashboard port choice', () => {
  test('8787 when free; another working port when it is taken', async (t) => {
    if (!bindable(8787)) return t.skip('8787 is in use on this machine');

    const first = launch({ MIREVO_PORT: '8787' });
    assert.equal(await first.ready, 8787);
    assert.ok(first.stderr().includes(BANNER(8787)));

    // Taken by another instance, and by a plain listener: each time a port
    // the system picks, named in the banner and served.
    const second = launch({ MIREVO_PORT: '8787' });
    const other = await second.ready;
    assert.ok(other && other !== 8787, `second instance on ${other}`);
    assert.ok(second.stderr().includes(BANNER(other)));
    const agent = new http.Agent({ keepAlive: true });
    assert.equal((await call(8787, { path: '/log', agent })).status, 200);
    assert.equal((await call(other, { path: '/log', agent })).status, 200);
    // Our side closes first, so 8787 is not left in TIME_WAIT for later runs.
    agent.destroy();
    await sleep(50);
    await Promise.all([first.stop(), second.stop()]);

    const holder = net.createServer();
    const held = await new Promise((r) => {
      holder.once('error', () => r(false));
      holder.listen(8787, '127.0.0.1', () => r(true));
    });
    if (!held) return t.skip('8787 was taken by someone else meanwhile');
    try {
      const third = launch({ MIREVO_PORT: '8787' });
      const p = await third.ready;
      assert.ok(p && p !== 8787, `third instance on ${p}`);
      assert.equal((await call(p, { path: '/log' })).status, 200);
      await third.stop();
    } finally {
      holder.close();
    }
  });

  test('a restart gets its port back while the old connections sit in TIME_WAIT', async (t) => {
    const PORT = 18787;
    if (!bindable(PORT)) return t.skip(`${PORT} is in use on this machine`);
    const first = launch({ MIREVO_PORT: String(PORT) });
    assert.equal(await first.ready, PORT);
    // Connection: close makes the server the side that closes first, which
    // leaves the port's connection in TIME_WAIT on the server's side.
    const res = await call(PORT, { path: '/log', headers: { Connection: 'close' } });
    assert.equal(res.status, 200);
    await sleep(100);
    await first.stop();
    const again = launch({ MIREVO_PORT: String(PORT) });
    assert.equal(await again.ready, PORT, 'the person\'s open tab keeps its address');
    assert.equal((await call(PORT, { path: '/log' })).status, 200);
    await again.stop();
  });

  test('MIREVO_PORT=0 names the port really listened on', async () => {
    const s = launch({ MIREVO_PORT: '0' });
    const p = await s.ready;
    assert.ok(p > 0);
    assert.equal((await call(p, { path: '/log' })).status, 200);
    assert.equal(await s.stop(), 0);
  });

  test('a MIREVO_PORT that is no port stops the program at start, with no banner', async () => {
    for (const value of ['', '70000', '65536', '-1', '8787x']) {
      const s = launch({ MIREVO_PORT: value });
      const code = await Promise.race([s.exited, sleep(5000).then(() => 'still running')]);
      if (code === 'still running') await s.stop();
      assert.notEqual(code, 0, `MIREVO_PORT=${JSON.stringify(value)}`);
      assert.notEqual(code, 'still running', `MIREVO_PORT=${JSON.stringify(value)}`);
      assert.ok(!s.stderr().includes('감시 대시보드'), s.stderr());
      assert.match(s.stderr(), /MIREVO_PORT/);
      assert.equal(s.stdout(), '');
    }
  });
});

// The same-user rule against a client of another user that sends its request
// and closes at once: by the time the server looks, the kernel lists the
// closed socket as root's. Each way the server can learn owners by (the
// kernel's socket table over netlink, the owner column of /proc/net/tcp)
// holds against 2000 such rounds, with the machine idle and with it busy;
// where no way works, the server says so and serves as before the rule.
const NOBODY = 65534;
// Connects, sends, closes; `rounds` times, at most `seconds`. Prints the
// rounds made.
const RACER = String.raw`
import socket, sys, time
port, rounds, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
def request(action):
    body = ('{"action":"%s"}' % action).encode()
    return (b'POST /control HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n'
            b'Content-Length: %d\r\n\r\n' % (port, len(body))) + body
asks = [request('clear_stop'), request('resume')]
end, n = time.monotonic() + seconds, 0
while n < rounds and time.monotonic() < end:
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(asks[n % 2])
    s.close()
    n += 1
print(n)
`;

function asNobody(file, args) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { uid: NOBODY, gid: NOBODY, encoding: 'utf8', timeout: 60000 },
      (err, out) => (err ? reject(err) : resolve(out.trim())));
  });
}

// What another user gets from the three data routes, as status codes.
const ASK_ALL = `
const http = require('node:http');
const ask = (method, path, body) => new Promise((resolve) => {
  const req = http.request({ host: '127.0.0.1', port: Number(process.argv[1]), method, path }, (res) => {
    res.resume(); res.on('end', () => resolve(res.statusCode));
  });
  req.on('error', () => resolve('closed'));
  req.end(body);
});
(async () => console.log(JSON.stringify([await ask('GET', '/screen.png'), await ask('GET', '/log'),
  await ask('POST', '/control', '{"action":"clear_stop"}')])))();`;

describe('the same-user rule, however the owner is learned', () => {
  for (const [ways, name] of [[undefined, 'inet_diag'], ['proc', '/proc/net/tcp']]) {
    test(`${name}: another user's quick requests never undo the stop or the pause, idle or busy`, async (t) => {
      if (process.getuid() !== 0) return t.skip('needs root to run a client as another user');
      const srv = await startClient(ways ? { MIREVO_TEST_PEER_WAYS: ways } : {}, { bin: TEST_BIN });
      const busy = [];
      try {
        const port = await srv.port();
        assert.doesNotMatch(srv.stderr(), /알아낼 수 없습니다/);
        await post(port, '{"action":"pause"}');
        await post(port, '{"action":"stop"}');
        assert.deepEqual(JSON.parse(await asNobody(process.execPath, ['-e', ASK_ALL, String(port)])), [403, 403, 403]);
        for (const load of [0, 2]) {
          // Busy loops, one per core, for the duration of the race.
          for (let i = 0; i < load; i++) busy.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
          const rounds = Number(await asNobody('python3', ['-c', RACER, String(port), '2000', '40']));
          for (const p of busy.splice(0)) p.kill('SIGKILL');
          assert.ok(rounds >= 500, `only ${rounds} rounds`);
          await sleep(300);  // requests that got through would be applied by now
          const s = await state(port);
          assert.deepEqual([s.paused, s.stopped], [true, true], `after ${rounds} rounds with ${load} busy loops`);
          assert.ok(!s.actions.some((a) => a.detail === '정지 해제' || a.detail === '재개'));
        }
        assert.equal(textOf(await srv.client.callTool({ name: 'move_mouse', arguments: { x: 10, y: 10 } })),
          '⛔ 제어가 차단됨: 정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.');
        // The person's own requests still act.
        assert.equal(JSON.parse((await post(port, '{"action":"clear_stop"}')).text).stopped, false);
      } finally {
        for (const p of busy) p.kill('SIGKILL');
        await srv.close();
      }
    });
  }

  test('with no way to learn owners the server says so at start and serves loopback as before', async () => {
    const srv = await startClient({ MIREVO_TEST_PEER_WAYS: 'none' }, { bin: TEST_BIN });
    try {
      const port = await srv.port();
      assert.match(srv.stderr(), /대시보드: 이 시스템에서는 연결한 쪽의 사용자를 알아낼 수 없습니다/);
      assert.equal((await call(port, { path: '/log' })).status, 200);
      assert.equal(JSON.parse((await post(port, '{"action":"stop"}')).text).stopped, true);
      if (process.getuid() === 0)
        assert.deepEqual(JSON.parse(await asNobody(process.execPath, ['-e', ASK_ALL, String(port)])), [200, 200, 200]);
    } finally {
      await srv.close();
    }
  });

  test('the program a user runs has no test switch: nothing in its environment turns the rule off', async (t) => {
    for (const ways of ['none', '', 'bogus', 'proc,none']) {
      const srv = await startClient({ MIREVO_TEST_PEER_WAYS: ways });
      try {
        const port = await srv.port();
        assert.doesNotMatch(srv.stderr(), /알아낼 수 없습니다/, `MIREVO_TEST_PEER_WAYS=${ways}`);
        await post(port, '{"action":"stop"}');
        if (process.getuid() !== 0) continue;
        assert.deepEqual(JSON.parse(await asNobody(process.execPath, ['-e', ASK_ALL, String(port)])), [403, 403, 403],
          `MIREVO_TEST_PEER_WAYS=${ways}`);
        assert.equal((await state(port)).stopped, true);
      } finally {
        await srv.close();
      }
    }
    if (process.getuid() !== 0) t.diagnostic('not root: another user\'s requests not tried');
  });
});

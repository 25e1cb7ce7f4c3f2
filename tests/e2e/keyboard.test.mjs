// Keyboard and text tools end to end: the real binary under the SDK client
// types into a real X client that holds the focus (tests/e2e/text_target.py,
// a Tk text box), which reports its content and every key event the X server
// delivered; xclip reads the selections back. apps.test.mjs types into the
// applications of other toolkits.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync, spawn } from 'node:child_process';
import { startClient, textOf, sleep, TOOLS } from './lib.mjs';
import { TkText } from './apps.mjs';

const CONTROL_MASK = 1 << 2;

const selection = (name) => execFileSync('xclip', ['-selection', name, '-o'], { encoding: 'utf8' });
// Key codes that carry no symbol: the spare codes a typing program borrows.
const spareCodes = () => execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' })
  .split('\n').filter((l) => /^keycode\s+\d+ =\s*$/.test(l)).length;

function actions(port) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: '/log' }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body).actions));
    }).on('error', reject);
  });
}

describe('keyboard tools on X11', () => {
  let target;
  let server;
  const call = async (name, args, srv = server) => textOf(await srv.client.callTool({ name, arguments: args }));

  before(async () => {
    target = new TkText();
    await target.start();
    server = await startClient();
  });

  after(async () => {
    await server?.close();
    // xclip stays in the background as the selection owner until another
    // client takes the selection: take it, so no xclip outlives the suite.
    await target?.own('');
    await target?.close();
  });

  test('ASCII text with shifted symbols and a line break arrives exactly', async () => {
    await target.clear();
    const text = 'Hello, World! ~`!@#$%^&*()_+-={}[]|\\:";\'<>?,./\nline 2\t0123456789 AZaz';
    assert.equal(await call('type_text', { text }), `입력: ${text.slice(0, 40)}`);
    await target.until(text);
  });

  test('text beyond ASCII is typed; the person\'s clipboard and selection stay as they were', async () => {
    await target.clear();
    await target.own('the person\'s clipboard');
    // An owner that serves one request (the check below) and ends; it holds
    // no pipe of ours meanwhile.
    execFileSync('xclip', ['-selection', 'primary', '-loops', '1', '-i'],
      { input: 'the person\'s selection', stdio: ['pipe', 'ignore', 'ignore'] });
    const text = '안녕하세요 — mirevo가 입력합니다. café ß 😀';
    assert.equal(await call('type_text', { text }), `입력: ${text}`);
    await target.until(text);
    assert.equal(selection('clipboard'), 'the person\'s clipboard');
    assert.equal(selection('primary'), 'the person\'s selection');
    const typed = (await actions(await server.port())).filter((a) => a.kind === 'type').at(-1);
    assert.equal(typed.detail, `'${text}'`);
    assert.ok(!target.events.some((e) => e.keysym.startsWith('Control')), 'typed, not pasted');
  });

  test('characters the keymap lacks go through spare keys, which are all given back at exit', async () => {
    const spare = spareCodes();
    const other = await startClient();
    try {
      await target.clear();
      assert.equal(await call('press_key', { keys: 'é' }, other), '키: é');
      await target.until('é');
      const text = 'ß ü → Ω 한 ẞ ŵ';
      assert.equal(await call('type_text', { text }, other), `입력: ${text}`);
      await target.until('é' + text);
      assert.ok(spareCodes() < spare, 'spare codes are in use');
    } finally {
      await other.close();
    }
    assert.equal(spareCodes(), spare);
  });

  // More different syllables than there are spare codes, into a window that
  // handles each key 40 ms late (twice the typing interval) the way an Xlib
  // application does (tests/tools/xlagging.c): codes carry several
  // characters in turn, and one taken for the next character while a key it
  // carried still waits in the application's queue comes out as the next.
  test('an application that handles its keys late gets every character while codes carry one after another', async () => {
    const text = Array.from({ length: 60 }, (_, i) => String.fromCodePoint(0xac00 + i * 97)).join('');
    const lagging = spawn(`${TOOLS}/xlagging`, ['40'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    lagging.stdout.setEncoding('utf8');
    lagging.stdout.on('data', (d) => { out += d; });
    const other = await startClient();
    try {
      for (let end = Date.now() + 5000; !out.startsWith('ready\n') && Date.now() < end;) await sleep(20);
      assert.equal(await call('type_text', { text }, other), `입력: ${[...text].slice(0, 40).join('')}`);
      const got = () => out.split('\n').slice(1).filter(Boolean);
      for (let end = Date.now() + 10000; got().length < text.length && Date.now() < end;) await sleep(50);
      const want = [...text].map((c) => `U+${c.codePointAt(0).toString(16).toUpperCase()}`);
      assert.deepEqual(got(), want);
    } finally {
      await other.close();
      lagging.stdin.end();
      await target.focus();
    }
  });

  test('press_key "ctrl+a" arrives as one combination', async () => {
    await target.clear();
    assert.equal(await call('press_key', { keys: 'ctrl+a' }), '키: ctrl+a');
    const end = Date.now() + 3000;
    while (target.events.length < 4 && Date.now() < end) await sleep(10);
    assert.deepEqual(
      target.events.map((e) => [e.type, e.keysym, e.keysym === 'a' ? Boolean(e.state & CONTROL_MASK) : null]),
      [['press', 'Control_L', null], ['press', 'a', true], ['release', 'a', true], ['release', 'Control_L', null]],
    );
    assert.equal(await target.text(), '');
  });

  test('typing the assistant cancels is logged with what reached the window', async () => {
    await target.clear();
    await target.focus();
    const port = await server.port();
    const cancel = new AbortController();
    const typing = server.client.callTool({ name: 'type_text', arguments: { text: 'echo pwned\nX' } }, undefined,
      { signal: cancel.signal });
    await sleep(210);
    cancel.abort('the assistant changed its mind');
    await assert.rejects(typing);
    await sleep(300);  // keys still in flight
    const typed = await target.text();
    assert.ok(typed.length > 0 && 'echo pwned\nX'.startsWith(typed) && typed.length < 12, JSON.stringify(typed));
    const shown = typed.replace(/\n/g, '\\n');
    const entry = (await actions(port)).filter((a) => a.kind === 'type').at(-1);
    assert.equal(entry.detail, `'${shown}' ⛔ 중단됨: 요청 취소 또는 종료 (12자 중 ${[...typed].length}자를 입력함)`);
  });

  test('an unknown key name answers with an error, presses nothing and logs nothing', async () => {
    await target.clear();
    const port = await server.port();
    const logged = (await actions(port)).length;
    const answer = await call('press_key', { keys: 'ctrl+entr' });
    assert.match(answer, /^오류: 알 수 없는 키 이름 "entr" — 가까운 이름: enter/);
    assert.match(await call('press_key', { keys: 'ctrl+' }), /^오류: /);
    await sleep(200);
    assert.deepEqual(target.events, []);
    assert.equal((await actions(port)).length, logged);
  });
});

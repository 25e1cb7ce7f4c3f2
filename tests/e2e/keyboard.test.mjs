// Keyboard and text tools end to end: the real binary under the SDK client
// types into a real X client that holds the focus (tests/e2e/text_target.py,
// a Tk text box that pastes the CLIPBOARD selection on Ctrl+V), which reports
// its content and every key event the X server delivered; xclip reads the
// clipboard back.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { startClient, textOf, sleep } from './lib.mjs';

const TARGET = new URL('./text_target.py', import.meta.url).pathname;
const CONTROL_MASK = 1 << 2;

class Target {
  constructor() {
    this.proc = spawn('python3', [TARGET], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.replies = [];
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
    this.ready = new Promise((resolve, reject) => {
      this.proc.on('exit', (code) => reject(new Error(`text target exited ${code}`)));
      createInterface({ input: this.proc.stdout }).on('line', (line) => {
        const msg = JSON.parse(line);
        if (msg.type === 'ready') resolve();
        else if (msg.type === 'press' || msg.type === 'release') this.events.push(msg);
        else this.replies.push(msg);
      });
    });
  }
  async ask(line, type) {
    this.proc.stdin.write(line + '\n');
    const end = Date.now() + 3000;
    for (;;) {
      const i = this.replies.findIndex((r) => r.type === type);
      if (i >= 0) return this.replies.splice(i, 1)[0];
      if (Date.now() > end) assert.fail(`text target never answered ${line}`);
      await sleep(10);
    }
  }
  async text() { return (await this.ask('text', 'text')).text; }
  async clear() { await this.ask('clear', 'cleared'); this.events = []; }
  async own(text) { await this.ask(`own ${JSON.stringify(text)}`, 'owned'); }
  // Waits until the box holds `want`; keys still in flight get their time.
  async until(want, ms = 3000) {
    const end = Date.now() + ms;
    let have;
    while ((have = await this.text()) !== want) {
      if (Date.now() > end) assert.equal(have, want);
      await sleep(20);
    }
  }
  async close() {
    this.proc.stdin.end();
    await this.exited;
  }
}

const clipboard = () => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });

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
    target = new Target();
    await target.ready;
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

  test('Korean text goes through the clipboard, which holds the person\'s text again afterwards', async () => {
    await target.clear();
    await target.own('the person\'s clipboard');
    const text = '안녕하세요 — mirevo가 입력합니다. café ß';
    assert.equal(await call('type_text', { text }), `입력: ${text}`);
    await target.until(text);
    assert.equal(clipboard(), 'the person\'s clipboard');
    const typed = (await actions(await server.port())).filter((a) => a.kind === 'type').at(-1);
    assert.equal(typed.detail, `'${text}'`);
    // Pasted as one Ctrl+V, not typed key by key.
    assert.deepEqual(target.events.filter((e) => e.type === 'press').map((e) => e.keysym), ['Control_L', 'v']);
  });

  test('characters the keymap lacks are typed through spare keys', async () => {
    await target.clear();
    assert.equal(await call('press_key', { keys: 'é' }), '키: é');
    await target.until('é');

    // Without a clipboard command the text is typed key by key instead.
    const noClipboard = await startClient({ PATH: '/nonexistent' });
    try {
      await target.clear();
      const text = 'ß ü → Ω 한';
      assert.equal(await call('type_text', { text }, noClipboard), `입력: ${text}`);
      await target.until(text);
      assert.ok(!target.events.some((e) => e.keysym.startsWith('Control')), 'typed, not pasted');
    } finally {
      await noClipboard.close();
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

// The real Mac desktop, where a person has granted the terminal Screen
// Recording and Accessibility (README: "Testing on a Mac"); skipped elsewhere.
// The screenshot keeps the size the mapping uses on a Retina screen, the
// pointer lands where the mapping says, keys go through with what hardware
// sets on them and leave no modifier held, Caps Lock turns its lock, typing
// under the Korean input method gives the text given and the person's
// source really comes back, typing follows the layout's dead keys and
// Command table, a concealed clipboard is never written back, the person's
// scroll and slow trackpad pause the assistant, and screenshots follow what
// changes on the screen. Without any grant, on any Mac: --check names every
// permission and a quarantine, and the guardian keeps its standard error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { BIN, postControl, serverEnv, startClient, startRaw, sleep, textOf, TOOLS } from './lib.mjs';
import { decodePng } from './png.mjs';

const A_MAC = process.platform === 'darwin';
const ON_A_MAC = A_MAC && process.env.MIREVO_MAC_DESKTOP === '1';
const report = (text) => JSON.parse(text.replaceAll("'", '"'));
// Runs JavaScript for Automation with `pb` the general pasteboard; its
// last value, as text.
const pasteboard = (script) => execFileSync('osascript', ['-l', 'JavaScript', '-e',
  `ObjC.import('AppKit'); const pb = $.NSPasteboard.generalPasteboard; ${script}`], { encoding: 'utf8' }).trim();

// A Swift tool of tests/macos, built; and the small AppKit text field of
// the typing tests, built and shown, its text (composition included) read
// back.
function swiftTool(name) {
  const out = join(mkdtempSync(join(tmpdir(), 'mirevo-mac-')), name);
  execFileSync('swiftc', ['-o', out, new URL(`../macos/${name}.swift`, import.meta.url).pathname]);
  return out;
}
async function openField() {
  const proc = spawn(swiftTool('text_field'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  const ask = async (line = 'read') => {
    proc.stdin.write(line + '\n');
    return JSON.parse((await lines.next()).value);
  };
  assert.equal((await lines.next()).value, 'ready');
  // Whether the field's window is the key window, once emptied.
  const [, key] = await ask('clear');
  // The field's text once it equals `want`, or what it holds after 2 s.
  const text = async (want) => {
    let got;
    for (let i = 0; i < 40; i++) {
      [got] = await ask();
      if (got === want) break;
      await sleep(50);
    }
    return got;
  };
  return { ask, text, key, close: () => proc.kill() };
}

test('screenshot, mapping and input on the Mac', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  const server = await startClient();
  try {
    const call = async (name, args = {}) => server.client.callTool({ name, arguments: args });
    const size = report(textOf(await call('screen_size')));
    const shot = await call('screenshot');
    assert.ok(!shot.isError, textOf(shot));
    const png = Buffer.from(shot.content[0].data, 'base64');
    if (shot.content[0].mimeType === 'image/png')
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size.image_px.w, size.image_px.h]);

    const f = Math.min(1, 1366 / size.physical_px.w);
    const x = Math.trunc(size.image_px.w / 2), y = Math.trunc(size.image_px.h / 2);
    assert.equal(textOf(await call('move_mouse', { x, y })), `이동 (${x},${y})`);
    // Posted events land a moment later: the read-back waits for the move.
    const lx = (x / f) * (size.logical.w / size.physical_px.w), ly = (y / f) * (size.logical.h / size.physical_px.h);
    const landed = (w) => Math.abs(w.logical.x - lx) <= 1 && Math.abs(w.logical.y - ly) <= 1;
    let where;
    for (let i = 0; i < 50; i++) {
      where = report(textOf(await call('cursor_position')));
      if (landed(where)) break;
      await sleep(20);
    }
    assert.ok(landed(where), JSON.stringify(where));
    assert.equal(textOf(await call('press_key', { keys: 'shift' })), '키: shift');
    // A chord's key-ups clear its modifiers from the session's state.
    assert.equal(textOf(await call('press_key', { keys: 'cmd+shift+ctrl' })), '키: cmd+shift+ctrl');
    await sleep(100);
    assert.deepEqual(JSON.parse(execFileSync(`${TOOLS}/macheld`, { encoding: 'utf8' })),
      { buttons: [], keys: [], flags: 0 });
    assert.equal(textOf(await call('scroll', { amount: 0 })), '스크롤 0');

    // Caps Lock turns the HID system's lock, and back.
    const caps = () => execFileSync(`${TOOLS}/macheld`, ['caps'], { encoding: 'utf8' }).trim();
    const before = caps();
    try {
      assert.equal(textOf(await call('press_key', { keys: 'capslock' })), '키: capslock');
      assert.notEqual(caps(), before, 'Caps Lock turned');
      assert.equal(textOf(await call('press_key', { keys: 'capslock' })), '키: capslock');
      assert.equal(caps(), before, 'Caps Lock back');
    } finally {
      // The next tests start with the lock as it was.
      if (caps() !== before) await call('press_key', { keys: 'capslock' });
    }
  } finally {
    await server.close();
  }
});

// Killed in the middle of a drag and of a chord: the guardian posts the
// button-up and the key-ups, so the session holds nothing half a second later.
test('nothing stays held on the Mac after a kill', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  const held = () => JSON.parse(execFileSync(`${TOOLS}/macheld`, { encoding: 'utf8' }));
  for (const [name, args] of [['drag', { x1: 100, y1: 100, x2: 600, y2: 400 }], ['press_key', { keys: 'cmd+shift' }]]) {
    const s = startRaw();
    await s.port();
    s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } });
    await sleep(name === 'drag' ? 250 : 0);
    s.proc.kill('SIGKILL');
    await s.exited;
    let h;
    for (let i = 0; i < 25; i++) {
      h = held();
      if (!h.buttons.length && !h.keys.length && !h.flags) break;
      await sleep(20);
    }
    assert.deepEqual(h, { buttons: [], keys: [], flags: 0 }, `after ${name}`);
  }
});

// Korean 2-Set selected, as the person usually has it: ASCII arrives as
// ASCII, Korean as Korean (pasted), Command+A still selects all, and the
// person's input source is the same afterwards, in the field itself (a key
// pressed then gives Hangul); a concealed clipboard item is not put back.
test('typing under Korean 2-Set into an AppKit text field', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  const KOREAN = 'com.apple.inputmethod.Korean.2SetKorean';
  const sourceTool = swiftTool('input_source');
  const source = (...args) => execFileSync(sourceTool, args, { encoding: 'utf8' }).trim();
  const before = source();
  let field, server;
  try {
    field = await openField();
    const fieldText = field.text;
    assert.ok(field.key, 'the text field window is the key window');
    assert.equal(source('select', KOREAN), KOREAN);
    server = await startClient();
    const call = async (name, args = {}) => textOf(await server.client.callTool({ name, arguments: args }));

    const ascii = 'hello, World 123! *+ ok';
    assert.match(await call('type_text', { text: ascii }), /^입력/);
    assert.equal(await fieldText(ascii), ascii);
    await sleep(600);
    assert.equal(source(), KOREAN, 'the input source is the person\'s again after typing');
    // Really back in the focused application, not only in the menu bar: an
    // ordinary key pressed now composes Hangul ("g" is ㅎ on 2-Set).
    assert.equal(await call('press_key', { keys: 'g' }), '키: g');
    assert.equal(await fieldText(ascii + 'ㅎ'), ascii + 'ㅎ', 'a key after the restore gives Hangul');
    assert.equal(await call('press_key', { keys: 'backspace' }), '키: backspace');
    assert.equal(await fieldText(ascii), ascii);

    // Korean is pasted; the clipboard's rich text and plain text both come back.
    const RICH = '{rtf1 ansi rich}';  // any bytes under the type will do
    pasteboard(`pb.clearContents; pb.setStringForType($('plain'), $('public.utf8-plain-text'));
      pb.setStringForType($('${RICH}'), $('public.rtf')); 'ok'`);
    assert.match(await call('type_text', { text: '안녕하세요' }), /^입력/);
    assert.equal(await fieldText(ascii + '안녕하세요'), ascii + '안녕하세요');
    assert.deepEqual(JSON.parse(pasteboard(`JSON.stringify([pb.stringForType($('public.utf8-plain-text')).js,
      pb.stringForType($('public.rtf')).js])`)), ['plain', RICH]);

    // A password manager's concealed item is never read nor written back:
    // after the paste the clipboard is left without it.
    pasteboard(`pb.clearContents; const item = $.NSPasteboardItem.alloc.init;
      item.setStringForType($('secret'), $('public.utf8-plain-text'));
      item.setDataForType($.NSData.data, $('org.nspasteboard.ConcealedType'));
      pb.writeObjects($.NSArray.arrayWithObject(item)); 'ok'`);
    assert.match(await call('type_text', { text: '세상' }), /^입력/);
    assert.equal(await fieldText(ascii + '안녕하세요세상'), ascii + '안녕하세요세상');
    assert.equal(pasteboard('String(pb.pasteboardItems.count)'), '0', 'the concealed item is not put back');

    // Command+A under Korean 2-Set selects all: the next text replaces it.
    assert.equal(await call('press_key', { keys: 'cmd+a' }), '키: cmd+a');
    assert.match(await call('type_text', { text: 'x' }), /^입력/);
    assert.equal(await fieldText('x'), 'x');
    await sleep(600);
    assert.equal(source(), KOREAN);
  } finally {
    if (server) await server.close();
    if (field) field.close();
    source('select', before);
  }
});

// The extra tools on the Mac: the AppKit field is listed by the
// Accessibility API in screenshot pixels (a click at its centre and typing
// reach it), and a zoom of it comes at the Retina screen's own pixels.
test('elements and zoom on the Mac', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  let field, server;
  try {
    field = await openField();
    server = await startClient({ MIREVO_EXTRA_TOOLS: 'all' });
    const call = async (name, args = {}) => server.client.callTool({ name, arguments: args });
    const size = report(textOf(await call('screen_size')));
    const listed = await call('elements');
    assert.ok(!listed.isError, textOf(listed));
    assert.match(textOf(listed), /^창 'mirevo typing test'/);
    const line = textOf(listed).split('\n').find((l) => l.startsWith('AXTextField '));
    assert.ok(line, textOf(listed));
    const [, bx, by, bw, bh, cx, cy] = line.match(/\((\d+),(\d+)\) (\d+)x(\d+) 중심 \((\d+),(\d+)\)$/).map(Number);
    assert.ok(bw > 0 && bh > 0 && bx + bw <= size.image_px.w && by + bh <= size.image_px.h, line);
    assert.match(textOf(await call('click', { x: cx, y: cy })), /^클릭/);
    assert.match(textOf(await call('type_text', { text: 'abc' })), /^입력/);
    assert.equal(await field.text('abc'), 'abc');

    const zoomed = await call('zoom', { x1: bx, y1: by, x2: bx + bw, y2: by + bh });
    assert.ok(!zoomed.isError, textOf(zoomed));
    const png = Buffer.from(zoomed.content[1].data, 'base64');
    const f = Math.min(1, 1366 / size.physical_px.w);
    // Every physical pixel the region touches, as the mapping line says.
    assert.ok(Math.abs(png.readUInt32BE(16) - bw / f) <= 2, `${png.readUInt32BE(16)} vs ${bw / f}`);
    assert.match(textOf(zoomed), /이 이미지의 \(u,v\)는 스크린샷의/);
  } finally {
    if (server) await server.close();
    if (field) field.close();
  }
});

// Screenshots come from the display's stream, each redoing only the rows the
// stream reported changed: a still window looks the same in the next
// screenshot, and a change to it shows in a screenshot moments later exactly
// as a server started afresh sees it (nothing left out of the rows redone).
test('screenshots follow what changes on the Mac', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  // PNG always, so the images can be compared pixel for pixel.
  const env = { MIREVO_EXTRA_TOOLS: 'all', MIREVO_MAX_RESULT_BYTES: '0' };
  const servers = [];
  let field;
  try {
    field = await openField();
    const ask = field.ask;
    assert.deepEqual((await ask('show before'))[0], 'before');
    const server = await startClient(env);
    servers.push(server);
    const listed = textOf(await server.client.callTool({ name: 'elements', arguments: {} }));
    const line = listed.split('\n').find((l) => l.startsWith('AXTextField '));
    assert.ok(line, listed);
    const [, bx, by, bw, bh] = line.match(/\((\d+),(\d+)\) (\d+)x(\d+) 중심/).map(Number);
    // The field's pixels in a screenshot of `s`.
    const fieldOf = async (s) => {
      const shot = await s.client.callTool({ name: 'screenshot', arguments: {} });
      assert.ok(!shot.isError, textOf(shot));
      const img = decodePng(Buffer.from(shot.content[0].data, 'base64'));
      const rows = [];
      for (let y = by; y < Math.min(by + bh, img.height); y++)
        rows.push(img.px.subarray((y * img.width + bx) * img.bpp, (y * img.width + Math.min(bx + bw, img.width)) * img.bpp));
      return Buffer.concat(rows);
    };

    const before = await fieldOf(server);
    await sleep(300);
    assert.ok((await fieldOf(server)).equals(before), 'a still window looks the same');

    assert.deepEqual((await ask('show after, 123'))[0], 'after, 123');
    let after;
    for (let i = 0; i < 40; i++) {
      after = await fieldOf(server);
      if (!after.equals(before)) break;
      await sleep(50);
    }
    assert.ok(!after.equals(before), 'the changed text shows in a screenshot');
    await sleep(300);
    after = await fieldOf(server);
    const fresh = await startClient(env);
    servers.push(fresh);
    assert.ok((await fieldOf(fresh)).equals(after), 'the screenshot after the change is what a fresh server sees');
  } finally {
    for (const s of servers) await s.close();
    if (field) field.close();
  }
});

// Dead keys type nothing of their own: on French, "^" is carried as itself
// and does not make the next "e" an "ê". Under "Dvorak - QWERTY ⌘",
// Command+V is pressed where the layout puts V for Command (QWERTY's V).
test('typing follows the layout\'s dead keys and its Command table', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async (t) => {
  const sourceTool = swiftTool('input_source');
  const source = (...args) => spawnSync(sourceTool, args, { encoding: 'utf8' });
  const before = source().stdout.trim();
  const enabled = {};
  let field, server;
  try {
    field = await openField();
    server = await startClient();
    const call = async (name, args = {}) => textOf(await server.client.callTool({ name, arguments: args }));
    for (const [id, run] of [
      ['com.apple.keylayout.French', async () => {
        assert.match(await call('type_text', { text: '^e ê' }), /^입력/);
        assert.equal(await field.text('^e ê'), '^e ê');
      }],
      ['com.apple.keylayout.DVORAK-QWERTYCMD', async () => {
        execFileSync('osascript', ['-l', 'JavaScript', '-e', `ObjC.import('AppKit');
          const pb = $.NSPasteboard.generalPasteboard; pb.clearContents;
          pb.setStringForType($('pasted'), $('public.utf8-plain-text')); 'ok'`]);
        assert.equal(await call('press_key', { keys: 'cmd+a' }), '키: cmd+a');
        assert.equal(await call('press_key', { keys: 'cmd+v' }), '키: cmd+v');
        assert.equal(await field.text('pasted'), 'pasted');
      }],
    ]) {
      const was = source('enabled', id);
      if (was.status === 2) {
        t.diagnostic(`no ${id} on this Mac`);
        continue;
      }
      enabled[id] = was.stdout.trim() === '1';
      assert.equal(source('select', id).status, 0, id);
      await field.ask('clear');
      await run();
    }
  } finally {
    if (server) await server.close();
    if (field) field.close();
    source('select', before);
    for (const [id, was] of Object.entries(enabled)) if (!was) source('disable', id);
  }
});

// Keys of the Fn block carry Fn, the keypad's the keypad flag, the arrows
// both, as a hardware keyboard sets them (an event tap sees what was
// posted; it needs Input Monitoring for the terminal).
test('Fn-block and keypad keys carry what hardware sets on them', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async (t) => {
  const FN = 0x800000, PAD = 0x200000;
  let field, server, tap;
  try {
    field = await openField();
    server = await startClient();
    tap = spawn(`${TOOLS}/macevents`, ['3000'], { stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = createInterface({ input: tap.stdout })[Symbol.asyncIterator]();
    const first = await lines.next();
    if (first.done || first.value !== 'listening') {
      t.skip('no event tap here (Input Monitoring)');
      return;
    }
    for (const keys of ['home', 'left', 'kp_5'])
      assert.equal(textOf(await server.client.callTool({ name: 'press_key', arguments: { keys } })), `키: ${keys}`);
    const seen = [];
    for (let l = await lines.next(); !l.done; l = await lines.next()) seen.push(JSON.parse(l.value));
    const of = (code) => seen.filter((e) => e.code === code && e.type !== 'flags');
    for (const [code, want] of [[0x73, FN], [0x7B, FN | PAD], [0x57, PAD]]) {
      assert.equal(of(code).length, 2, `down and up of ${code}: ${JSON.stringify(seen)}`);
      for (const e of of(code)) assert.equal(e.flags & (FN | PAD), want, JSON.stringify(e));
    }
  } finally {
    if (tap) tap.kill();
    if (server) await server.close();
    if (field) field.close();
  }
});

// Another process's events stand in for the person's hands (they carry no
// mark of ours): a wheel's notch, and a trackpad moved less than a point at
// a time, each pause a typing in progress with the reason in the log.
test('the person\'s scroll and slow trackpad pause the assistant', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  let field, server;
  try {
    field = await openField();
    server = await startClient();
    const port = await server.port();
    for (const [hand, why] of [['scroll', '일시정지 (사람이 스크롤함)'], ['creep', '일시정지 (사람이 마우스를 움직임)']]) {
      await field.ask('clear');
      const typing = server.client.callTool({ name: 'type_text', arguments: { text: 'x'.repeat(150) } });
      await sleep(500);
      execFileSync(`${TOOLS}/macperson`, [hand]);
      assert.match(textOf(await typing), /일시정지/, hand);
      const log = await (await fetch(`http://127.0.0.1:${port}/log`)).json();
      assert.ok(log.actions.some((a) => a.detail === why), `${hand}: ${JSON.stringify(log.actions.slice(-4))}`);
      await postControl(port, 'resume');
    }
  } finally {
    if (server) await server.close();
    if (field) field.close();
  }
});

// On any Mac, granted or not: --check names each permission, and a
// quarantine on the binary with the command that lifts it (unless
// Gatekeeper refuses to run the quarantined copy at all, which is what the
// README tells the person to expect).
test('--check names every permission and a quarantine', { skip: !A_MAC && 'not on a Mac' }, async (t) => {
  const check = spawnSync(BIN, ['--check'], { env: serverEnv({}), encoding: 'utf8' });
  for (const line of [/손쉬운 사용/, /입력 이벤트를 보낼 권한/, /입력 모니터링/, /화면 캡처\(ScreenCaptureKit\)/])
    assert.match(check.stdout, line);
  assert.doesNotMatch(check.stdout, /격리 속성/);

  const copy = join(mkdtempSync(join(tmpdir(), 'mirevo-quarantine-')), 'mirevo');
  copyFileSync(BIN, copy);
  execFileSync('chmod', ['+x', copy]);
  execFileSync('xattr', ['-w', 'com.apple.quarantine', '0081;00000000;mirevo-test;', copy]);
  const quarantined = spawnSync(copy, ['--check'], { env: serverEnv({}), encoding: 'utf8', timeout: 30000 });
  if (quarantined.signal) {
    t.diagnostic(`Gatekeeper refused the quarantined copy (${quarantined.signal})`);
    return;
  }
  assert.match(quarantined.stdout, /격리 속성\(com\.apple\.quarantine, mirevo-test에서 받음\)/);
  assert.match(quarantined.stdout, /xattr -dr com\.apple\.quarantine '/);
});

// The guardian's messages go where the program's do: its standard error
// is the program's, not closed by the spawn.
test('the guardian keeps the program\'s standard error', { skip: !A_MAC && 'not on a Mac' }, async () => {
  const s = startRaw();
  try {
    await s.port();
    const ps = execFileSync('ps', ['-A', '-o', 'pid=,ppid=,command='], { encoding: 'utf8' });
    const guardian = ps.split('\n').map((l) => l.trim().split(/\s+/))
      .find(([, ppid, ...cmd]) => Number(ppid) === s.proc.pid && cmd.join(' ').includes('--guardian'));
    assert.ok(guardian, 'a guardian runs');
    // lsof names a pipe by the address of its other end: the same pipe in both.
    const stderrOf = (pid) => spawnSync('lsof', ['-a', '-p', String(pid), '-d', '2', '-F', 'n'], { encoding: 'utf8' })
      .stdout.split('\n').find((l) => l.startsWith('n'));
    const program = stderrOf(s.proc.pid);
    assert.ok(program, 'the program has a standard error');
    assert.equal(stderrOf(Number(guardian[0])), program);
  } finally {
    s.proc.stdin.end();
    await s.exited;
  }
});

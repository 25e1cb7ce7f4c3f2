// The real Mac desktop, where a person has granted the terminal Screen
// Recording and Accessibility (README: "Testing on a Mac"); skipped elsewhere.
// The screenshot keeps the size the mapping uses on a Retina screen, the
// pointer lands where the mapping says, keys go through and leave no
// modifier held, typing under the Korean input method gives the text
// given, and screenshots follow what changes on the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startClient, startRaw, sleep, textOf, TOOLS } from './lib.mjs';
import { decodePng } from './png.mjs';

const ON_A_MAC = process.platform === 'darwin' && process.env.MIREVO_MAC_DESKTOP === '1';
const report = (text) => JSON.parse(text.replaceAll("'", '"'));
// Runs JavaScript for Automation with `pb` the general pasteboard; its
// last value, as text.
const pasteboard = (script) => execFileSync('osascript', ['-l', 'JavaScript', '-e',
  `ObjC.import('AppKit'); const pb = $.NSPasteboard.generalPasteboard; ${script}`], { encoding: 'utf8' }).trim();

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
// person's input source is the same afterwards.
test('typing under Korean 2-Set into an AppKit text field', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  const KOREAN = 'com.apple.inputmethod.Korean.2SetKorean';
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-mac-'));
  const build = (name) => {
    const out = join(dir, name);
    execFileSync('swiftc', ['-o', out, new URL(`../macos/${name}.swift`, import.meta.url).pathname]);
    return out;
  };
  const sourceTool = build('input_source');
  const source = (...args) => execFileSync(sourceTool, args, { encoding: 'utf8' }).trim();
  const before = source();

  const field = spawn(build('text_field'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: field.stdout })[Symbol.asyncIterator]();
  const ask = async (line = 'read') => {
    field.stdin.write(line + '\n');
    return JSON.parse((await lines.next()).value);
  };
  // The field's text once it equals `want`, or what it holds after 2 s.
  const fieldText = async (want) => {
    let text;
    for (let i = 0; i < 40; i++) {
      [text] = await ask();
      if (text === want) break;
      await sleep(50);
    }
    return text;
  };
  let server;
  try {
    assert.equal((await lines.next()).value, 'ready');
    const [, key] = await ask('clear');
    assert.ok(key, 'the text field window is the key window');
    assert.equal(source('select', KOREAN), KOREAN);
    server = await startClient();
    const call = async (name, args = {}) => textOf(await server.client.callTool({ name, arguments: args }));

    const ascii = 'hello, World 123! *+ ok';
    assert.match(await call('type_text', { text: ascii }), /^입력/);
    assert.equal(await fieldText(ascii), ascii);
    await sleep(600);
    assert.equal(source(), KOREAN, 'the input source is the person\'s again after typing');

    // Korean is pasted; the clipboard's rich text and plain text both come back.
    const RICH = '{rtf1 ansi rich}';  // any bytes under the type will do
    pasteboard(`pb.clearContents; pb.setStringForType($('plain'), $('public.utf8-plain-text'));
      pb.setStringForType($('${RICH}'), $('public.rtf')); 'ok'`);
    assert.match(await call('type_text', { text: '안녕하세요' }), /^입력/);
    assert.equal(await fieldText(ascii + '안녕하세요'), ascii + '안녕하세요');
    assert.deepEqual(JSON.parse(pasteboard(`JSON.stringify([pb.stringForType($('public.utf8-plain-text')).js,
      pb.stringForType($('public.rtf')).js])`)), ['plain', RICH]);

    // Command+A under Korean 2-Set selects all: the next text replaces it.
    assert.equal(await call('press_key', { keys: 'cmd+a' }), '키: cmd+a');
    assert.match(await call('type_text', { text: 'x' }), /^입력/);
    assert.equal(await fieldText('x'), 'x');
    await sleep(600);
    assert.equal(source(), KOREAN);
  } finally {
    if (server) await server.close();
    field.kill();
    source('select', before);
  }
});

// The extra tools on the Mac: the AppKit field is listed by the
// Accessibility API in screenshot pixels (a click at its centre and typing
// reach it), and a zoom of it comes at the Retina screen's own pixels.
test('elements and zoom on the Mac', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-mac-'));
  const tool = join(dir, 'text_field');
  execFileSync('swiftc', ['-o', tool, new URL('../macos/text_field.swift', import.meta.url).pathname]);
  const field = spawn(tool, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: field.stdout })[Symbol.asyncIterator]();
  const ask = async (line = 'read') => {
    field.stdin.write(line + '\n');
    return JSON.parse((await lines.next()).value);
  };
  let server;
  try {
    assert.equal((await lines.next()).value, 'ready');
    await ask('clear');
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
    let text;
    for (let i = 0; i < 40 && text !== 'abc'; i++) {
      [text] = await ask();
      await sleep(50);
    }
    assert.equal(text, 'abc');

    const zoomed = await call('zoom', { x1: bx, y1: by, x2: bx + bw, y2: by + bh });
    assert.ok(!zoomed.isError, textOf(zoomed));
    const png = Buffer.from(zoomed.content[1].data, 'base64');
    const f = Math.min(1, 1366 / size.physical_px.w);
    // Every physical pixel the region touches, as the mapping line says.
    assert.ok(Math.abs(png.readUInt32BE(16) - bw / f) <= 2, `${png.readUInt32BE(16)} vs ${bw / f}`);
    assert.match(textOf(zoomed), /이 이미지의 \(u,v\)는 스크린샷의/);
  } finally {
    if (server) await server.close();
    field.kill();
  }
});

// Screenshots come from the display's stream, each redoing only the rows the
// stream reported changed: a still window looks the same in the next
// screenshot, and a change to it shows in a screenshot moments later exactly
// as a server started afresh sees it (nothing left out of the rows redone).
test('screenshots follow what changes on the Mac', { skip: !ON_A_MAC && 'not on a Mac with permissions granted' }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-mac-'));
  const tool = join(dir, 'text_field');
  execFileSync('swiftc', ['-o', tool, new URL('../macos/text_field.swift', import.meta.url).pathname]);
  const field = spawn(tool, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: field.stdout })[Symbol.asyncIterator]();
  const ask = async (line) => {
    field.stdin.write(line + '\n');
    return JSON.parse((await lines.next()).value);
  };
  // PNG always, so the images can be compared pixel for pixel.
  const env = { MIREVO_EXTRA_TOOLS: 'all', MIREVO_MAX_RESULT_BYTES: '0' };
  const servers = [];
  try {
    assert.equal((await lines.next()).value, 'ready');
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
    field.kill();
  }
});

// The real Mac desktop, where a person has granted the terminal Screen
// Recording and Accessibility (README: "Testing on a Mac"); skipped elsewhere.
// The screenshot keeps the size the mapping uses on a Retina screen, the
// pointer lands where the mapping says, and keys go through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startClient, startRaw, sleep, textOf, TOOLS } from './lib.mjs';

const ON_A_MAC = process.platform === 'darwin' && process.env.MIREVO_MAC_DESKTOP === '1';
const report = (text) => JSON.parse(text.replaceAll("'", '"'));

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
    const where = report(textOf(await call('cursor_position')));
    const lx = (x / f) * (size.logical.w / size.physical_px.w), ly = (y / f) * (size.logical.h / size.physical_px.h);
    assert.ok(Math.abs(where.logical.x - lx) <= 1 && Math.abs(where.logical.y - ly) <= 1, JSON.stringify(where));
    assert.equal(textOf(await call('press_key', { keys: 'shift' })), '키: shift');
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

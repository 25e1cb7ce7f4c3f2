// A screenshot's tool result fits the limit desktop chat clients enforce
// (MIREVO_MAX_RESULT_BYTES, 10^6 bytes unless set): on three screens of the
// test X server, from one that fits as PNG to a photograph that does not,
// every response line stays within the limit, the image keeps the size the
// coordinates are mapped from, and a click still lands where the mapping
// says. The lines are read raw, as the client would receive them; images
// are decoded independently of the program (png.mjs, and djpeg for JPEG).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { rawSession, startPattern, INIT, INITIALIZED, TOOLS, xdotool, pointerLocation } from './lib.mjs';
import { decodePng } from './png.mjs';

const LIMIT = 1_000_000;
const [W, H] = xdotool('getdisplaygeometry').split(' ').map(Number);
const F = Math.min(1, 1366 / W);
const IW = Math.trunc(W * F), IH = Math.trunc(H * F);

const call = (id, name, args = {}) =>
  JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

// The picture as 8-bit RGB, whichever format it came in.
function decode(item) {
  const bytes = Buffer.from(item.data, 'base64');
  if (item.mimeType === 'image/png') {
    const png = decodePng(bytes);
    assert.equal(png.bpp, 3);
    return { width: png.width, height: png.height, px: png.px };
  }
  assert.equal(item.mimeType, 'image/jpeg');
  const ppm = execFileSync('djpeg', ['-pnm'], { input: bytes, maxBuffer: 64 << 20 });
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  assert.ok(m, 'djpeg gave no colour image');
  return { width: Number(m[1]), height: Number(m[2]), px: ppm.subarray(m[0].length) };
}

function meanDifference(a, b) {
  assert.equal(a.length, b.length);
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

// One session: a screenshot, the size report and a click at the middle of
// the image. Resolves to the raw lines by id, and stderr.
async function session(extra) {
  const r = await rawSession([INIT, INITIALIZED, call(1, 'screenshot'), call(2, 'screenshot'), call(3, 'screen_size'),
    call(4, 'click', { x: 683, y: 426 })], extra, { answers: 5 });
  assert.equal(r.code, 0, r.stderr);
  const byId = new Map(r.stdoutLines.map((l) => [JSON.parse(l).id, l]));
  return { byId, stderr: r.stderr };
}

for (const screen of ['blocks', 'desktop', 'photo']) {
  describe(`screenshot result size on the ${screen} screen`, () => {
    let pattern;
    before(async () => {
      pattern = spawn(`${TOOLS}/xpattern`, [screen], { stdio: ['pipe', 'pipe', 'inherit'] });
      await new Promise((resolve, reject) => {
        pattern.on('exit', (code) => reject(new Error(`xpattern exited ${code}`)));
        createInterface({ input: pattern.stdout }).on('line', (l) => l.startsWith('ready') && resolve());
      });
    });
    after(() => pattern?.stdin.end());

    test('every line fits the limit, the image keeps its size and a click lands where mapped', async () => {
      const lossless = await session({ MIREVO_MAX_RESULT_BYTES: '0' });
      const fitted = await session({});
      const png = JSON.parse(lossless.byId.get(1)).result.content[0];
      assert.equal(png.mimeType, 'image/png', 'no limit: always PNG');
      const reference = decode(png);

      for (const [id, line] of fitted.byId) assert.ok(Buffer.byteLength(line) + 1 <= LIMIT, `line ${id}`);
      const item = JSON.parse(fitted.byId.get(1)).result.content[0];
      const picture = decode(item);
      const pngLine = Buffer.byteLength(lossless.byId.get(1)) + 1;
      if (pngLine <= LIMIT) {
        assert.equal(item.mimeType, 'image/png');
        assert.equal(item.data, png.data, 'a PNG that fits goes out unchanged');
      } else {
        assert.equal(item.mimeType, 'image/jpeg');
        // Said once per process, not per screenshot.
        assert.equal(fitted.stderr.match(/go out as JPEG/g)?.length, 1, fitted.stderr);
        assert.ok(meanDifference(picture.px, reference.px) < 3, 'the same picture');
      }
      const size = JSON.parse(fitted.byId.get(3)).result.content[0].text;
      assert.ok(size.startsWith(`{'image_px': {'w': ${picture.width}, 'h': ${picture.height}}`), size);
      assert.deepEqual([picture.width, picture.height], [IW, IH]);

      assert.equal(JSON.parse(fitted.byId.get(4)).result.content[0].text, '클릭 left (683,426)');
      // On X11 logical points are physical pixels: the point maps back by F.
      assert.deepEqual(pointerLocation(), { x: Math.round(683 / F), y: Math.round(426 / F) });
    });
  });
}

// A limit is accepted only where a screenshot at the target width can be
// answered within it: a plain screen's, the plainest there is.
describe('the smallest limit accepted', () => {
  test('a limit too small for any screenshot stops the program at start, naming the least; at that least a plain screen goes out',
    async () => {
      for (const [width, small] of [['1366', '16384'], ['1366', '20000'], ['400', '1000']]) {
        const refused = await rawSession([INIT], { MIREVO_TARGET_W: width, MIREVO_MAX_RESULT_BYTES: small });
        assert.equal(refused.code, 2, refused.stderr);
        assert.equal(refused.stdout, '');
        const m = refused.stderr.match(new RegExp(`MIREVO_MAX_RESULT_BYTES=${small}: 한도는 0\\(한도 없음\\)이거나 (\\d+) ` +
          `이상이어야 합니다 \\(도구 목록의 응답과, 단색 화면이라도 너비 ${width}의 스크린샷 응답이 그 안에 들어가야 합니다`));
        assert.ok(m, refused.stderr);
        const least = Number(m[1]);
        assert.ok(least > Number(small) || least === 16384, refused.stderr);
        const plain = await startPattern('blocks');
        try {
          await plain.fill(0, 0, W, H, '336699');
          const r = await rawSession([INIT, INITIALIZED, call(1, 'screenshot')],
            { MIREVO_TARGET_W: width, MIREVO_MAX_RESULT_BYTES: String(least) }, { answers: 2 });
          assert.equal(r.code, 0, r.stderr);
          const line = r.stdoutLines.find((l) => JSON.parse(l).id === 1);
          assert.ok(Buffer.byteLength(line) + 1 <= least, `${Buffer.byteLength(line)} bytes`);
          assert.ok(!JSON.parse(line).result.isError, line.slice(0, 300));
        } finally {
          await plain.close();
        }
      }
    });
});

// Not only images: whatever would make an answer longer than the limit, the
// line stays within it and still answers its request.
describe('answers other than screenshots keep to the limit', () => {
  test('a 2 MB id is refused before anything moves; a short one after it is answered', async () => {
    xdotool('mousemove', '20', '20');
    const long = 'i'.repeat(2_000_000);
    const r = await rawSession([INIT, INITIALIZED, call(long, 'move_mouse', { x: 600, y: 400 }), call(long, 'screen_size'),
      call(3, 'move_mouse', { x: 10, y: 10 })], {}, { answers: 4 });
    assert.equal(r.code, 0, r.stderr);
    for (const l of r.stdoutLines) assert.ok(Buffer.byteLength(l) + 1 <= LIMIT, `a line of ${Buffer.byteLength(l)} bytes`);
    const answers = r.stdoutLines.map((l) => JSON.parse(l));
    const refused = answers.filter((a) => a.id === null);
    assert.equal(refused.length, 2);
    for (const a of refused) {
      assert.equal(a.error.code, -32600);
      assert.match(a.error.message, /id .* too long/);
    }
    assert.equal(answers.find((a) => a.id === 3).result.content[0].text, '이동 (10,10)');
    assert.deepEqual(pointerLocation(), { x: Math.round(10 / F), y: Math.round(10 / F) }, 'only the short request moved');
  });

  test('a refusal too long for the limit is an error that names its request', async () => {
    const args = Object.fromEntries(Array.from({ length: 20000 }, (_, i) => [`unknown_${i}`, i]));
    const r = await rawSession([INIT, call(7, 'screen_size', args)], {}, { answers: 2 });
    const line = r.stdoutLines.find((l) => JSON.parse(l).id === 7);
    assert.ok(Buffer.byteLength(line) + 1 <= LIMIT, `${Buffer.byteLength(line)} bytes`);
    assert.equal(JSON.parse(line).error.code, -32603);
  });
});

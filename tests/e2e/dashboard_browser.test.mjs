// The dashboard page in a real browser (Debian's chromium, headless) against
// the real binary on the test X server: live screen, the switches acting on
// the assistant's tools, the log shown as text, the notice when the server
// goes away.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { startClient, startPattern, textOf, xdotool, pointerLocation, sleep, TOOLS } from './lib.mjs';

const ARTIFACTS = new URL('./artifacts/', import.meta.url).pathname;
const PAUSED = '⛔ 제어가 차단됨: 일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.';
const STOPPED = '⛔ 제어가 차단됨: 정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.';

describe('dashboard page in chromium', () => {
  let srv;
  let port;
  let browser;
  let page;
  const problems = [];  // console errors and CSP violations
  let inFlight = 0;
  let maxInFlight = 0;
  let partial = 0;  // frames that held only the rows that changed

  before(async () => {
    srv = await startClient();
    port = await srv.port();
    // chromium.launch gives every run a fresh, throw-away profile.
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(String(e)));
    // The page's own frame requests (the test's fresh captures aside).
    const isScreen = (r) => new URL(r.url()).pathname === '/screen.png' && new URL(r.url()).searchParams.has('after');
    page.on('request', (r) => { if (isScreen(r)) maxInFlight = Math.max(maxInFlight, ++inFlight); });
    page.on('requestfinished', (r) => { if (isScreen(r)) inFlight--; });
    page.on('requestfailed', (r) => { if (isScreen(r)) inFlight--; });
    page.on('response', (r) => { if (isScreen(r) && r.headers()['x-frame-rows'] !== undefined) partial++; });
    await page.goto(`http://127.0.0.1:${port}/`);
  });

  after(async () => {
    await browser?.close();
    await srv?.close();
  });

  const button = (label) => page.getByRole('button', { name: label, exact: true });
  const moveMouse = async (x, y) => textOf(await srv.client.callTool({ name: 'move_mouse', arguments: { x, y } }));
  const stateText = () => page.locator('#state').textContent();

  test('the live screen loads at full size and shows every change, one frame at a time', async () => {
    const pattern = await startPattern('blocks');
    try {
      const img = page.locator('#screen');
      await page.waitForFunction(() => document.getElementById('screen').width > 0);
      const [w, h] = xdotool('getdisplaygeometry').split(' ').map(Number);
      assert.deepEqual(await img.evaluate((e) => [e.width, e.height]), [w, h]);
      const box = await img.boundingBox();
      assert.ok(box.width <= 1400 && box.height <= 860, 'scaled to fit');
      // The pixel at (x, y) of the frame on show.
      const shown = (x, y) => img.evaluate((e, [px, py]) => [...e.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)], [x, y]);
      for (const [rgb, want] of [['ff0000', [255, 0, 0]], ['00ff00', [0, 255, 0]]]) {
        await pattern.fill(500, 400, 200, 200, rgb);
        for (let i = 0; i < 100 && String(await shown(600, 500)) !== String(want); i++) await sleep(50);
        assert.deepEqual(await shown(600, 500), want, `the page shows the ${rgb} rectangle`);
      }
      assert.ok(partial > 0, 'changes came as the rows that changed');
      // What the page pieced together is the screen: every pixel the same as
      // in a fresh capture.
      const differing = await img.evaluate(async (e) => {
        const fresh = await createImageBitmap(await (await fetch('/screen.png', { cache: 'no-store' })).blob());
        const c = new OffscreenCanvas(fresh.width, fresh.height);
        c.getContext('2d').drawImage(fresh, 0, 0);
        const want = c.getContext('2d').getImageData(0, 0, fresh.width, fresh.height).data;
        const got = e.getContext('2d').getImageData(0, 0, e.width, e.height).data;
        if (got.length !== want.length) return -1;
        let n = 0;
        for (let i = 0; i < got.length; i++) if (got[i] !== want[i]) n++;
        return n;
      });
      assert.equal(differing, 0, 'the page shows the screen exactly');
      assert.equal(maxInFlight, 1, 'never more than one frame requested at once');
    } finally {
      pattern.close();
    }
  });

  test('일시정지 blocks move_mouse with the pause text and the pointer stays', async () => {
    xdotool('mousemove', '40', '30');
    await button('일시정지').click();
    await page.waitForFunction(() => document.body.classList.contains('paused'));
    assert.equal(await moveMouse(600, 400), PAUSED);
    assert.deepEqual(pointerLocation(), { x: 40, y: 30 });
    assert.match(await stateText(), /일시정지/);
  });

  test('정지 outranks the pause and is impossible to miss', async () => {
    await button('정지').click();
    await page.waitForFunction(() => document.body.classList.contains('stopped'));
    assert.equal(await moveMouse(600, 400), STOPPED);
    assert.deepEqual(pointerLocation(), { x: 40, y: 30 });
    assert.ok(await page.locator('#banner-stopped').isVisible());
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}dashboard-stopped.png` });
  });

  test('clearing the stop leaves the pause; 재개 frees control again', async () => {
    await button('정지 해제').click();
    await page.waitForFunction(() => !document.body.classList.contains('stopped'));
    assert.equal(await moveMouse(600, 400), PAUSED);
    await button('재개').click();
    await page.waitForFunction(() => !document.body.classList.contains('paused'));
    assert.doesNotMatch(await moveMouse(600, 400), /차단/);
    assert.notDeepEqual(pointerLocation(), { x: 40, y: 30 });
  });

  test('Escape stops, as the page says', async () => {
    assert.match(await page.locator('body').textContent(), /Esc/);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.body.classList.contains('stopped'));
    assert.equal(await moveMouse(10, 10), STOPPED);
    await button('정지 해제').click();
    await page.waitForFunction(() => !document.body.classList.contains('stopped'));
  });

  test('a log detail with markup shows as text, newest first', async () => {
    // Short enough to be logged whole (long texts are cut in the log).
    const markup = '<img src=x onerror=__x=1><b>bold</b>';
    await srv.client.callTool({ name: 'type_text', arguments: { text: markup } });
    const first = page.locator('#log li').first();
    await page.waitForFunction(() => document.querySelector('#log li .k')?.textContent === 'type');
    assert.ok((await first.locator('.d').textContent()).includes(markup));
    assert.equal(await page.locator('#log img, #log b').count(), 0);
    assert.equal(await page.evaluate(() => window.__x), undefined);
    assert.match(await first.locator('.t').textContent(), /^\d{1,2}:\d{2}:\d{2}\.\d{3}$/);
    await page.screenshot({ path: `${ARTIFACTS}dashboard.png` });
  });

  test('the page ran under its own security policy without complaint', () => {
    assert.deepEqual(problems, []);
  });

  test('a clear notice when the server is gone', async () => {
    await srv.close();
    srv = null;
    await page.locator('#banner-offline').waitFor({ state: 'visible', timeout: 10000 });
    assert.ok(await button('정지').isDisabled());
    await page.screenshot({ path: `${ARTIFACTS}dashboard-offline.png` });
  });
});

// Many tabs of the page at once (Chromium keeps at most six connections per
// host in a profile, so tabs come six to a browser context) while the
// screen is still, then changing, and while the assistant drags: the server
// serves every tab every frame, answers the assistant, and lets go of the
// button after each drag.
describe('many dashboard tabs in chromium', () => {
  let browser;
  before(async () => {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  });
  after(async () => { await browser?.close(); });

  const held = () => JSON.parse(execFileSync(`${TOOLS}/xstate`, { encoding: 'utf8' })).mask & 0x1f00;

  for (const tabs of [6, 18]) {
    test(`${tabs} tabs through a still screen, a changing one and drags`, async () => {
      const srv = await startClient();
      const contexts = [];
      const pattern = await startPattern('blocks');
      try {
        const port = await srv.port();
        const frames = new Array(tabs).fill(0);
        const failed = [];
        for (let i = 0; i < tabs; i++) {
          if (i % 6 === 0) contexts.push(await browser.newContext({ viewport: { width: 800, height: 500 } }));
          const page = await contexts.at(-1).newPage();
          const isScreen = (r) => new URL(r.url()).pathname === '/screen.png';
          page.on('response', (r) => { if (isScreen(r) && r.status() === 200) frames[i]++; });
          page.on('requestfailed', (r) => { if (isScreen(r)) failed.push(`tab ${i}: ${r.failure()?.errorText}`); });
          await page.goto(`http://127.0.0.1:${port}/`);
        }
        // Drags one after another all along.
        let dragging = true;
        const drags = (async () => {
          const answers = [];
          for (let n = 0; dragging; n++) {
            const x = 100 + (n % 5) * 100;
            answers.push(textOf(await srv.client.callTool({ name: 'drag', arguments: { x1: x, y1: 300, x2: x + 400, y2: 500 } })));
            assert.equal(held(), 0, 'a button held between drags');
          }
          return answers;
        })();
        // A still screen past three of the live view's two-second deadlines.
        await sleep(6500);
        const still = [...frames];
        // Then a changing one.
        for (let n = 0; n < 30; n++) {
          await pattern.fill(50 + (n % 10) * 60, 700, 50, 50, n % 2 ? 'ff0000' : '00ff00');
          await sleep(100);
        }
        dragging = false;
        const answers = await drags;
        assert.ok(answers.length >= 5, `${answers.length} drags`);
        for (const a of answers) assert.match(a, /^드래그 \(\d+,300\)→\(\d+,500\)$/);
        assert.equal(held(), 0, 'a button held after the drags');
        assert.deepEqual(failed, []);
        still.forEach((n, i) => assert.ok(n >= 3, `tab ${i} had ${n} frames on the still screen`));
        frames.forEach((n, i) => assert.ok(n > still[i], `tab ${i} saw no change`));
        // The server is there and the switches work.
        assert.equal(textOf(await srv.client.callTool({ name: 'screen_size', arguments: {} })).length > 0, true);
        const res = await fetch(`http://127.0.0.1:${port}/log`);
        assert.equal(res.status, 200);
      } finally {
        pattern.close();
        for (const c of contexts) await c.close();
        await srv.close();
      }
    });
  }
});

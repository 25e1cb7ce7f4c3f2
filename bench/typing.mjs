// Typing speed as the assistant sees it: `type_text` of 200 characters into
// a Tk text box, ASCII against Hangul (every syllable different, so each
// one needs a spare key code remapped) and against a Korean sentence (which
// repeats syllables). The 0.02 s interval between characters sets the floor:
// 199 intervals = 3.98 s. Prints figures; checks the text arrived whole.
//
//   DISPLAY=:NN node bench/typing.mjs [build/mirevo] [rounds]
if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :74 -screen 0 2880x1800x24)');
  process.exit(2);
}
if (process.argv[2]) process.env.MIREVO_BIN = process.argv[2];
const ROUNDS = Number(process.argv[3] ?? 3);
const { startClient, textOf } = await import('../tests/e2e/lib.mjs');
const { TkText } = await import('../tests/e2e/apps.mjs');

const sentence = '오늘은 날씨가 좋아서 공원에 산책을 나갔습니다. ';
const CASES = [
  ['ASCII', 'The quick brown fox jumps over the lazy dog. '.repeat(5).slice(0, 200)],
  ['Hangul, 200 different syllables', Array.from({ length: 200 }, (_, i) => String.fromCodePoint(0xac00 + i * 37)).join('')],
  ['Hangul sentence (repeats)', sentence.repeat(10).slice(0, 200)],
];

const target = new TkText();
await target.start();
const server = await startClient();
console.log(`type_text of 200 characters into a Tk text box, ${ROUNDS} rounds (s)`);
console.log(`${'text'.padEnd(36)}${'min'.padStart(7)}${'median'.padStart(8)}${'max'.padStart(7)}`);
let broken = 0;
for (const [label, text] of CASES) {
  const xs = [];
  for (let i = 0; i < ROUNDS; i++) {
    await target.clear();
    await target.focus();
    const t0 = process.hrtime.bigint();
    const answer = textOf(await server.client.callTool({ name: 'type_text', arguments: { text } }));
    xs.push(Number(process.hrtime.bigint() - t0) / 1e9);
    if (answer.startsWith('오류') || (await target.holding(text)) !== text) broken++;
  }
  xs.sort((a, b) => a - b);
  console.log(`${label.padEnd(36)}${xs[0].toFixed(2).padStart(7)}${xs[Math.floor(xs.length / 2)].toFixed(2).padStart(8)}` +
    `${xs.at(-1).toFixed(2).padStart(7)}`);
}
await server.close();
await target.close();
console.log(broken ? `${broken} text(s) did not arrive whole` : 'every text arrived whole');
process.exit(broken ? 1 : 0);

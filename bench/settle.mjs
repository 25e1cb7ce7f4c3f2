// How long each toolkit needs between a key code's remapping and its first
// key, on X11: type_text of ten Hangul syllables the map lacks (a fresh set
// each time, so every one is remapped), into each application of the test
// table, with the settle time set from 300 ms down to none. Prints, per
// application, how many texts arrived exactly at each setting, and the
// smallest setting from which every text did.
//
//   DISPLAY=:NN node bench/settle.mjs [build/mirevo_test] [texts per setting]
//
// The settle time is a test switch (MIREVO_TEST_SETTLE_MS): the test build's
// mirevo_test reads it, the program a user runs does not.
if (!process.env.DISPLAY) {
  console.error('set DISPLAY to an X server (e.g. Xvfb :74 -screen 0 2880x1800x24)');
  process.exit(2);
}
if (process.argv[2]) process.env.MIREVO_TEST_BIN = process.argv[2];
const TEXTS = Number(process.argv[3] ?? 4);
const SETTLES = [300, 150, 50, 20, 5, 0];
const { startClient, textOf, TEST_BIN } = await import('../tests/e2e/lib.mjs');
const { drivers, fresh } = await import('./x11_apps.mjs');



console.log(`exact texts of ${TEXTS} per settle time (ms): ${SETTLES.join(', ')}`);
for (const [label, make] of drivers('SETTLE_APPS')) {
  const app = make();
  await app.start();
  const counts = [];
  for (const settle of SETTLES) {
    const server = await startClient({ MIREVO_TEST_SETTLE_MS: String(settle) }, { bin: TEST_BIN });
    const call = async (name, args) => textOf(await server.client.callTool({ name, arguments: args }));
    let exact = 0;
    for (let i = 0; i < TEXTS; i++) {
      const text = fresh();
      try {
        if ((await app.receive(call, text, text)) === text) exact++;
      } catch {
        // a text that never arrived counts as not exact
      }
    }
    counts.push(exact);
    await server.close();
  }
  await app.close();
  let need = null;
  for (let k = 0; k < SETTLES.length && counts[k] === TEXTS; k++) need = SETTLES[k];
  console.log(`${label.padEnd(22)}${counts.map((c) => String(c).padStart(5)).join('')}   ` +
    `${need === null ? 'not even at 300 ms' : `exact from ${need} ms`}`);
}
process.exit(0);

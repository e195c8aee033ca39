// tip_rest.js — run in the real window by tests/window/chip_strip.sh (through
// tallowick-window-driver): connects, types a search of 90 characters at 1440x900 (its chip's
// label whole beside the open filters), and asks the test outside to click "Close filters"
// through the X server. The pointer stays where it clicked, which the wider strip now fills
// with that chip, its label cut: the chip's tip, the whole label, has to show there without a
// move of the pointer (the window sends no pointer event when the layout moves under it). Then
// the pointer moves off, and the tip has to go: the label, never told that the pointer came, is
// not told that it left either. Once down onto the grid, and again, the filters opened again and
// closed by the same click, out of the window.
// Returns "pass" or "fail: " with what was seen.
// `say` hands one line to the test outside and waits for its answer.
const say = (line) => window.webkit.messageHandlers.driver.postMessage(line);
const frame = () => new Promise((r) => requestAnimationFrame(r));
// Whether `test` holds within `ms`, asked each frame.
const until = async (test, ms = 5000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) return false;
    await frame();
  }
  return true;
};
const buttonNamed = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

await until(() => buttonNamed('Connect'), 10000);
buttonNamed('Connect').click();
if (!(await until(() => document.querySelector('[data-testid=chip-strip]'), 20000))) return 'fail: not connected';
await say('size 1440 900');
await until(() => innerWidth === 1440 && innerHeight === 900);

const search = 'Sebastián Alejandro de la Cruz Villanueva Montenegro Sebastián Alejandro de la Cruz Villa'.padEnd(90, 'n');
const box = document.querySelector('[data-testid=filter-text]');
box.value = search;
box.dispatchEvent(new Event('input', { bubbles: true }));
const label = () => [...document.querySelectorAll('[data-testid=chip] .text')].find((t) => t.textContent.includes(search));
if (!(await until(() => label()))) return 'fail: no chip for the search';
await frame();
await frame();
const cutBefore = label().scrollWidth > label().clientWidth;

const shown = () => [...document.querySelectorAll('[role=tooltip]')].find((t) => !t.hidden && t.getClientRects().length > 0)?.textContent ?? null;
const grid = document.querySelector('[role=grid]');
// Where the pointer goes off the label: 250 px down onto the grid, and out of the window to the
// right (no pointer event at all reaches the page then).
const moves = [
  ['down onto the grid', (x, y) => [x, y + 250], (x, y) => grid.contains(document.elementFromPoint(x, y))],
  ['out of the window', (x, y) => [innerWidth + 40, y], (x) => x > innerWidth]
];
const seen = { cutBefore };
for (const [name, offFrom, isOff] of moves) {
  if (!document.querySelector('button[aria-label="Close filters"]')) {
    [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Filters ›')).click();
    await until(() => document.querySelector('button[aria-label="Close filters"]') && shown() === null);
  }
  const close = document.querySelector('button[aria-label="Close filters"]');
  const r = close.getBoundingClientRect();
  const x = Math.round(r.left + r.width / 2);
  const y = Math.round(r.top + r.height / 2);
  await say(`click ${x} ${y}`);
  await until(() => !document.querySelector('button[aria-label="Close filters"]'));
  await frame();
  await frame();
  const under = document.elementFromPoint(x, y);
  const onLabel = label()?.contains(under) ?? false;
  const cutAfter = label() ? label().scrollWidth > label().clientWidth : null;
  const tipped = await until(() => shown() === label()?.textContent, 2500);
  const run = (seen[name] = { at: [x, y], onLabel, cutAfter, tip: shown() });
  if (!(onLabel && cutAfter && tipped)) return `fail: ${JSON.stringify(seen)}`;
  const off = offFrom(x, y);
  run.off = off;
  run.isOff = isOff(...off);
  await say(`move ${off[0]} ${off[1]}`);
  run.tipGone = await until(() => shown() === null);
  run.tipAfterMove = shown();
  if (!(run.isOff && run.tipGone)) return `fail: ${JSON.stringify(seen)}`;
}
return `pass: ${JSON.stringify(seen)}`;

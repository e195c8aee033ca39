// pack_undo.js — run in the real window by tests/window/chip_strip.sh (through
// tallowick-window-driver): connects, opens the export and edit-pack dialog, puts 60 KiB into the
// edit-pack text area and, through the X server, pastes 10 KiB more (put on the clipboard by a
// real Ctrl+C from a field of the script's own), so that the 70 KiB are kept beside the emptied
// area, and types "x" in the pack's place. Then it walks the text's history with Ctrl+Z to its
// start and back with Ctrl+Shift+Z and Ctrl+Y to its end (the dialog's own Undo and Redo: the
// window's text area does nothing on these keys), checking the state shown after each: the empty
// area, the 60 KiB, the kept pack, the "x", and nothing changed at either end. Each key is waited
// for by its arrival in the page (keys.js). Returns "pass" or "fail: " with what was seen after
// each step.
// `say` hands one line to the test outside and waits for its answer; `pressKey` (keys.js) a key.
const say = (line) => window.webkit.messageHandlers.driver.postMessage(line);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(25)) if (test()) return true;
  return test();
};
const buttonNamed = (text, within = document) => [...within.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

await until(() => buttonNamed('Connect'), 10000);
buttonNamed('Connect').click();
if (!(await until(() => document.querySelector('[role=row][aria-rowindex="1"]'), 20000))) return 'fail: not connected';
await say('size 1440 900');
buttonNamed('Export / Edit pack').click();
if (!(await until(() => document.querySelector('[data-testid=pack-text]')))) return 'fail: no edit-pack text area';
const area = document.querySelector('[data-testid=pack-text]');
const kept = () => document.querySelector('[data-testid=pack-kept]')?.textContent.replace(/\s+/g, ' ').trim() ?? null;

// 60 KiB in the area, as typed; then 10 KiB more put on the clipboard by a real Ctrl+C from a
// field of the script's own and pasted at the end of the area by a real Ctrl+V. Each key is waited
// for by its event, and the paste by its outcome. On a loaded machine the copied text can reach
// the clipboard only after the paste has read it, which then pastes nothing (seen a few times in
// a row with six windows at once on 8 busy cores): the copy and the paste are then made again (the clipboard of the test's own display held nothing before).
const typed = `{"players": [${'0,'.repeat(30 * 1024 - 10)}0]}`.padEnd(60 * 1024, ' ');
area.value = typed;
area.dispatchEvent(new Event('input', { bubbles: true }));
const helper = document.createElement('textarea');
document.body.append(helper);
const next = (el, type) =>
  new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 30000);
    el.addEventListener(type, (e) => (clearTimeout(timer), resolve(e)), { once: true, capture: true });
  });
const pasteAtEnd = async (text) => {
  for (let attempt = 0; attempt < 5; attempt++) {
    if (attempt) await sleep(2000);
    helper.value = text;
    helper.focus();
    helper.select();
    const copied = next(helper, 'copy');
    const copyKey = await pressKey('ctrl+c');
    if (copyKey) return `key ${copyKey}`;
    if (!(await copied)) return 'no copy came';
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
    const pasted = next(area, 'paste');
    const pasteKey = await pressKey('ctrl+v');
    if (pasteKey) return `key ${pasteKey}`;
    if (!(await pasted)) return 'no paste came';
    if (await until(() => area.value !== typed || kept() !== null, 10000)) return '';
  }
  return 'the paste changed nothing';
};
const pasted = await pasteAtEnd(' '.repeat(10 * 1024));
helper.remove();
if (pasted) return `fail: ${pasted}`;
if (!(await until(() => kept() !== null))) return `fail: the paste was not kept beside (${area.value.length} characters in the area)`;
if (!kept().includes('70.0 KB')) return `fail: kept beside: ${kept()}`;

// A key typed in the pack's place, then the history walked back to its start and forth to its
// end: Ctrl+Z shows each state before, Ctrl+Shift+Z and Ctrl+Y each state after, and at either end
// the key changes nothing. Each state as the eye tells it: the area's length and what is kept.
const state = () => `${area.value.length} characters${kept() ? `, ${kept()}` : ''}`;
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const seen = [];
const press = async (key) => {
  area.focus();
  const late = await pressKey(key);
  if (late) return `key ${late}`;
  await frames();
  seen.push(`${key}: ${state()}`);
  return '';
};
const start = '0 characters';
const pack = state();
const late = await press('x');
if (late) return `fail: ${late}`;
if (state() !== '1 characters') return `fail: x typed in the pack's place: ${seen.join(' · ')}`;
const walk = [
  ['ctrl+z', pack],
  ['ctrl+z', '61440 characters'],
  ['ctrl+z', start],
  ['ctrl+z', start],
  ['ctrl+shift+z', '61440 characters'],
  ['ctrl+y', pack],
  ['ctrl+shift+z', '1 characters'],
  ['ctrl+y', '1 characters'],
  ['ctrl+z', pack]
];
for (const [key, want] of walk) {
  const late = await press(key);
  if (late) return `fail: ${late} (${seen.join(' · ')})`;
  if (state() !== want) return `fail: ${key} showed ${state()} where ${want} was wanted (${seen.join(' · ')})`;
}
return `pass: ${seen.join(' · ')}`;

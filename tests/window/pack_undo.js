// pack_undo.js — run in the real window by tests/window/chip_strip.sh (through
// tallowick-window-driver): connects, opens the export and edit-pack dialog and, through the X
// server, pastes 60 KiB into the edit-pack text area and then 10 KiB more (each put on the
// clipboard by a real Ctrl+C from a field of the script's own), so that the 70 KiB are kept beside
// the emptied area. Then it presses Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y in the area and after each
// sees that the user's text is still there: in the area (at most 64 KiB, the text as it was) or
// kept beside it, never lost and never doubled. Returns "pass" or "fail: " with what was seen
// after each step.
// `say` hands one line to the test outside and waits for its answer.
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

// A text put on the clipboard by a real Ctrl+C from a field of the script's own, then pasted at
// the end of the area by a real Ctrl+V.
const helper = document.createElement('textarea');
document.body.append(helper);
const pasteAtEnd = async (text) => {
  helper.value = text;
  helper.focus();
  helper.select();
  await say('key ctrl+c');
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  await say('key ctrl+v');
  await sleep(300);
};
const typed = `{"players": [${'0,'.repeat(30 * 1024 - 10)}0]}`.padEnd(60 * 1024, ' ');
await pasteAtEnd(typed);
if (area.value !== typed) return `fail: the first paste left ${area.value.length} characters`;
await pasteAtEnd(' '.repeat(10 * 1024));
helper.remove();
if (!(await until(() => kept() !== null))) return `fail: the second paste was not kept beside (${area.value.length} characters in the area)`;

const seen = [];
const sound = () => [typed, ''].includes(area.value) && (area.value !== '' || kept() !== null);
const look = (step) => seen.push(`${step}: ${area.value.length} characters${kept() ? `, ${kept()}` : ''}`);
for (const key of ['ctrl+z', 'ctrl+z', 'ctrl+shift+z', 'ctrl+y', 'ctrl+z', 'ctrl+shift+z']) {
  area.focus();
  await say(`key ${key}`);
  await sleep(300);
  look(key);
  if (!sound()) return `fail: ${seen.join(' · ')}`;
}
return `pass: ${seen.join(' · ')}`;

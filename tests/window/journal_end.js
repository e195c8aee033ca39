// journal_end.js — run in the real window by tests/window/chip_strip.sh (through
// tallowick-window-driver): connects, writes one bulk apply of 5,000 edits through the window's
// command bridge (some 5,100 journal rows in this world of 300 players), opens the Journal, clicks into its
// list and presses End through the X server, then sees whether the list's last row came whole into
// view once the lines drawn on the way were measured (the list grows as they are), and whether one
// Home then brings back the first line, the session's header with its undo. Returns "pass" or
// "fail: " with what was seen. The page sends its first line before the apply, and one every
// 20 s while the apply runs (a loaded machine takes minutes), so that the test outside can tell a
// window that stopped answering from one that works.
// `say` hands one line to the test outside and waits for its answer; `pressKey` (keys.js) a key.
const say = (line) => window.webkit.messageHandlers.driver.postMessage(line);
const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.tallowick.postMessage({ cmd, args }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(25)) if (test()) return true;
  return test();
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
};
const buttonNamed = (text, within = document) => [...within.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

await until(() => buttonNamed('Connect'), 10000);
buttonNamed('Connect').click();
if (!(await until(() => document.querySelector('[role=row][aria-rowindex="1"]'), 20000))) return 'fail: not connected';

// 5,000 edits, each attribute of each player in name order moved by one.
const names = await call('attributes');
const { rows } = await call('search', { q: { sort_by: 'name', limit: 300 } });
const edits = [];
for (const p of rows) {
  for (const [at, attr] of names.entries()) {
    const shown = p.attrs[at];
    if (edits.length < 5000 && typeof shown === 'number') edits.push({ first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr, display: shown < 20 ? shown + 1 : shown - 1 });
  }
}
await say('size 1440 900');
await until(() => innerWidth === 1440 && innerHeight === 900);
const applying = call('apply_edits', { edits, confirmed: true });
for (let s = 20; !(await Promise.race([applying.then(() => true), sleep(20000).then(() => false)])); s += 20) await say(`applying ${edits.length} edits, ${s} s`);
const applied = await applying;
const journal = await call('journal_list', { sessionId: null });
const last = journal.at(-1).id;

// The rail's Journal entry (its text follows a one-letter glyph).
[...document.querySelectorAll('nav.rail button')].find((b) => b.textContent.trim().endsWith('Journal')).click();
if (!(await until(() => document.querySelector('[data-testid=journal-list] [data-entry]'), 20000))) return 'fail: the Journal did not open';
const list = document.querySelector('[data-testid=journal-list]');
await frames();
// A click on the first row's number (no control there) puts the focus in the list; End then.
await say(`click ${centre(list.querySelector('[data-entry] .num'))}`);
await until(() => list.contains(document.activeElement));
const focused = document.activeElement === list ? 'the list' : document.activeElement.tagName;
const grown = list.scrollHeight;
// The list settles once the lines drawn on the way are measured: until its offset stays put for a
// while.
const settle = async () => {
  for (let i = 0, lastTop = -1, still = 0; i < 100 && still < 10; i++) {
    await frames();
    still = list.scrollTop === lastTop ? still + 1 : 0;
    lastTop = list.scrollTop;
  }
};
const view = list.getBoundingClientRect();
const wholeIn = (els) => [...els].filter((el) => {
  const r = el.getBoundingClientRect();
  return r.top >= view.top - 1 && r.bottom <= view.bottom + 1;
});
const endKey = await pressKey('End');
if (endKey) return `fail: key ${endKey}`;
await settle();
const whole = wholeIn(list.querySelectorAll('[data-entry]')).map((el) => Number(el.dataset.entry));
const atEnd = Math.round(list.scrollTop);
const homeKey = await pressKey('Home');
if (homeKey) return `fail: key ${homeKey}`;
await settle();
const firstLine = list.querySelector('[data-line="0"]');
const home = firstLine !== null && wholeIn([firstLine, ...firstLine.querySelectorAll('button')]).length === 1 + firstLine.querySelectorAll('button').length;
const seen = {
  applied: applied.applied.length,
  rows: journal.length,
  focused,
  last,
  shown: whole.length ? `#${whole[0]}–#${whole.at(-1)}` : 'none',
  height: [grown, list.scrollHeight],
  offset: atEnd,
  max: list.scrollHeight - list.clientHeight,
  home: home ? 'the first line' : `offset ${Math.round(list.scrollTop)}, #${wholeIn(list.querySelectorAll('[data-entry]')).map((el) => el.dataset.entry)[0]} first`
};
return `${whole.includes(last) && home ? 'pass' : 'fail'}: ${JSON.stringify(seen)}`;

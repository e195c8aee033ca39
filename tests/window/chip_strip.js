// chip_strip.js — run in the real window by tests/window/chip_strip.sh (through
// tallowick-window-driver): connects, sets filter chips, and at 1024x640 and at 1440x900
// (player panel closed and open) asks the test outside to click the first chip's × at its centre
// through the X server while the chips overflow their strip, then sees whether the chip went;
// last, at 1024x640 with both panels open and 15 chips, it turns the wheel and presses Tab
// through the X server and counts the chips that came whole into view.
// `say` hands one line to the test outside and waits for its answer; `pressKey` (keys.js) a key.
// Returns "pass" or "fail: " with what was seen in each case.
const say = (line) => window.webkit.messageHandlers.driver.postMessage(line);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(25)) if (test()) return true;
  return test();
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const chips = () => document.querySelectorAll('[data-testid=chip]');
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
};

const buttonNamed = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
await until(() => buttonNamed('Connect'), 10000);
buttonNamed('Connect').click();
if (!(await until(() => document.querySelector('[data-testid=chip-strip]'), 20000))) return 'fail: not connected';

const type = async (label, value) => {
  const input = document.querySelector(`input[aria-label="${label}"]`);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await frames();
};
// `count` chips (6 to 15): age, CA, PA and attribute filters.
const attributes = ['pace', 'stamina', 'strength', 'acceleration', 'agility', 'balance', 'bravery', 'composure', 'decisions', 'flair', 'vision', 'teamwork'];
const setChips = async (count) => {
  await type('Age Min', '14');
  await type('CA Min', '0');
  await type('PA Min', '0');
  for (const name of attributes.slice(0, count - 3)) {
    const label = name[0].toUpperCase() + name.slice(1);
    if (document.querySelector(`input[aria-label="${label} Min"]`)) continue;
    const add = document.querySelector('[data-testid=add-attr-filter]');
    add.value = name;
    add.dispatchEvent(new Event('change', { bubbles: true }));
    await frames();
    await type(`${label} Min`, '1');
  }
  return until(() => chips().length === count);
};

const seen = [];
// Enough chips at each size for them to overflow their strip.
for (const [width, height, panel, count] of [[1024, 640, false, 6], [1440, 900, true, 6], [1440, 900, false, 15]]) {
  const where = `${width}x${height}, panel ${panel ? 'open' : 'closed'}, ${count} chips`;
  if (!(await setChips(count))) return `fail: ${where}: ${chips().length} chips`;
  await say(`size ${width} ${height}`);
  await until(() => innerWidth === width && innerHeight === height);
  const panelShown = () => document.querySelector('[data-testid=player-panel]') !== null;
  if (panel !== panelShown()) {
    await say(`click ${panel ? centre(document.querySelector('[role=row][aria-rowindex="1"] .nm b')) : centre(document.querySelector('[data-testid=player-panel] button[aria-label="Close panel"]'))}`);
    await until(() => panel === panelShown());
  }
  await frames();
  const strip = document.querySelector('[data-testid=chip-strip]');
  const overflow = strip.scrollWidth > strip.clientWidth;
  strip.scrollLeft = 0;
  await frames();
  const first = chips()[0];
  const text = first.textContent;
  await say(`click ${centre(first.querySelector('button'))}`);
  const gone = await until(() => ![...chips()].some((c) => c.textContent === text), 2000);
  seen.push({ where, panel: panelShown() === panel, overflow, strip: Math.round(strip.getBoundingClientRect().width), gone });
}

// Then at 1024x640 with both panels open and 15 chips: the wheel turned over the strip, notch by
// notch, and Tab from × to ×, bring every chip whole into view.
if (!(await setChips(15))) return `fail: 15 chips: ${chips().length} chips`;
await say('size 1024 640');
await until(() => innerWidth === 1024 && innerHeight === 640);
await say(`click ${centre(document.querySelector('[role=row][aria-rowindex="1"] .nm b'))}`);
await until(() => document.querySelector('[data-testid=player-panel]') !== null);
await frames();
const strip = document.querySelector('[data-testid=chip-strip]');
// What the wheel's first notches came as (delta/mode@position), for the report.
const notches = [];
strip.addEventListener('wheel', (e) => notches.push(`${e.deltaY}/${e.deltaMode}@${strip.scrollLeft}`));
const inView = () => {
  const v = strip.getBoundingClientRect();
  return [...chips()].flatMap((c, i) => {
    const r = c.getBoundingClientRect();
    return r.left >= v.left - 0.5 && r.right <= v.right + 0.5 ? [i] : [];
  });
};
strip.scrollLeft = 0;
await frames();
const byWheel = new Set(inView());
for (let i = 0, last = -1; i < 30 && strip.scrollLeft !== last; i++) {
  last = strip.scrollLeft;
  await say(`wheel ${centre(strip)}`);
  await frames();
  inView().forEach((n) => byWheel.add(n));
}
const byTab = new Set();
chips()[0].querySelector('button').focus();
for (let n = 0; n < 15; n++) {
  const late = n > 0 && (await pressKey('Tab'));
  if (late) return `fail: key ${late}`;
  await frames();
  const at = [...document.querySelectorAll('[data-testid=chip] button')].indexOf(document.activeElement);
  if (inView().includes(at)) byTab.add(at);
}
const reach = { strip: Math.round(strip.getBoundingClientRect().width), wheel: byWheel.size, tab: byTab.size, notches: notches.slice(0, 4) };
const ok = seen.every((s) => s.panel && s.overflow && s.gone) && reach.wheel === 15 && reach.tab === 15;
return `${ok ? 'pass' : 'fail'}: ${JSON.stringify({ clicks: seen, reach })}`;

// chip_strip.js — run in the real window by tests/window/chip_strip.sh (through
// tallowick-window-driver): connects, sets filter chips, and at 1024x640 and at 1440x900
// (player panel closed and open) asks the test outside to click the first chip's × at its centre
// through the X server while the chips overflow their strip, then sees whether the chip went.
// `say` hands one line to the test outside and waits for its answer. Returns "pass" or "fail: "
// with what was seen in each case.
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
const ok = seen.every((s) => s.panel && s.overflow && s.gone);
return `${ok ? 'pass' : 'fail'}: ${JSON.stringify(seen)}`;

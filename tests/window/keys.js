// keys.js — put before the script of tests/window that chip_strip.sh runs in the page, which it
// runs through `keysChecked`.
// `pressKey(key)` asks the test outside to press `key` through the X server (xdotool's names:
// "ctrl+shift+z", "End") and waits until the page has handled it: its keydown seen, first of all
// (in the capture phase on the window), the task that handled it over, and its keyup seen. The X
// server's keys reach the page some time after xdotool has sent them, later still on a loaded
// machine, so a script waits for each one rather than for a while.
// From the first key sent to the script's end, every keydown the X server brings is watched: the
// key sent has to come once, as sent. A second keydown before its keyup (the X server repeating a
// key whose release came late, with `repeat` set or not), a keydown while no key is being sent, a
// key that came as another or not at all is a fault of the test's input, not of the program:
// "ctrl+z came twice", "z came with no key sent", "ctrl+z came as z", "End did not come within
// 30 s". pressKey answers the first fault so far, else null; a script stops on it, and whatever
// the script answers, `keysChecked` answers "fail: key " and that fault, so that a stray key seen
// between two pressKey calls fails the test as its input too.
const keys = {
  watched: false,
  sent: null, // the key being sent, from pressKey's request to its keyup
  down: null, // the `code` of its keydown, once it came
  fault: null, // the first key that did not come once, as sent
  handled: () => {},
  released: () => {}
};
const keyFault = (why) => (keys.fault ??= why);
const watchKeys = () => {
  const modifier = (e) => ['Control', 'Shift', 'Alt', 'Meta'].includes(e.key);
  window.addEventListener(
    'keydown',
    (e) => {
      if (!e.isTrusted || modifier(e)) return;
      const came = [e.ctrlKey && 'ctrl', e.shiftKey && 'shift', e.key.toLowerCase()].filter(Boolean).join('+');
      if (keys.sent === null) return keyFault(`${came} came with no key sent`);
      if (keys.down !== null) return keyFault(e.code === keys.down ? `${keys.sent} came twice` : `${came} came while ${keys.sent} was sent`);
      keys.down = e.code;
      if (came !== keys.sent.toLowerCase()) keyFault(`${keys.sent} came as ${came}`);
      setTimeout(keys.handled);
    },
    true
  );
  window.addEventListener(
    'keyup',
    (e) => {
      if (!e.isTrusted || keys.down === null || e.code !== keys.down) return;
      keys.sent = keys.down = null;
      keys.released();
    },
    true
  );
  keys.watched = true;
};

const pressKey = async (key) => {
  if (!keys.watched) watchKeys();
  keys.sent = key;
  keys.down = null;
  const handled = new Promise((resolve) => (keys.handled = resolve));
  const released = new Promise((resolve) => (keys.released = resolve));
  // Whether `event` came within 30 s.
  const within30s = async (event) => {
    let timer;
    const came = await Promise.race([event.then(() => true), new Promise((resolve) => (timer = setTimeout(() => resolve(false), 30000)))]);
    clearTimeout(timer);
    return came;
  };
  await window.webkit.messageHandlers.driver.postMessage(`key ${key}`);
  if (!(await within30s(handled))) keyFault(`${key} did not come within 30 s`);
  else if (!(await within30s(released))) keyFault(`${key} was not let go within 30 s`);
  keys.sent = keys.down = null;
  return keys.fault;
};

// Runs `script` and answers its result, or "fail: key " and the first fault of the keys (a script
// that stopped on it answers that already).
const keysChecked = async (script) => {
  let outcome;
  try {
    outcome = await script();
  } catch (error) {
    if (keys.fault === null) throw error;
    outcome = `error: ${error}`;
  }
  if (keys.fault === null || String(outcome).startsWith('fail: key ')) return outcome;
  return `fail: key ${keys.fault} (the script answered: ${outcome})`;
};

// keys.js — put before the script of tests/window that chip_strip.sh runs in the page.
// `pressKey(key)` asks the test outside to press `key` through the X server (xdotool's names:
// "ctrl+shift+z", "End") and waits until the page has handled it: its keydown seen, first of all
// (in the capture phase on the window), and the task that handled it over. The X server's keys
// reach the page some time after xdotool has sent them, later still on a loaded machine, so a
// script waits for each one rather than for a while. Answers null when the key came as sent, else
// why not ("ctrl+z came as z", "End did not come within 30 s"): a test then fails for its input,
// not for the program.
const pressKey = async (key) => {
  let came = null; // the key that came, as "ctrl+shift+z"
  let handled;
  const handling = new Promise((resolve) => (handled = resolve));
  const listen = (e) => {
    if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;
    window.removeEventListener('keydown', listen, true);
    came = [e.ctrlKey && 'ctrl', e.shiftKey && 'shift', e.key.toLowerCase()].filter(Boolean).join('+');
    setTimeout(handled);
  };
  window.addEventListener('keydown', listen, true);
  await window.webkit.messageHandlers.driver.postMessage(`key ${key}`);
  let timer;
  await Promise.race([handling, new Promise((resolve) => (timer = setTimeout(resolve, 30000)))]);
  clearTimeout(timer);
  window.removeEventListener('keydown', listen, true);
  if (came === null) return `${key} did not come within 30 s`;
  return came === key.toLowerCase() ? null : `${key} came as ${came}`;
};

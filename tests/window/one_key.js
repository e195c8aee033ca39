// one_key.js — run in the real window by tests/window/keys_once.sh (through chip_strip.sh):
// presses Ctrl+Z once through the X server (keys.js waits for it to come and be let go), then waits
// 2 s more for whatever else the X server brings, and passes. A key that came twice or that no one
// sent fails it as the test's input, by keys.js.
const say = (line) => window.webkit.messageHandlers.driver.postMessage(line);
await say('size 1440 900');
const key = await pressKey('ctrl+z');
if (key) return `fail: key ${key}`;
await new Promise((resolve) => setTimeout(resolve, 2000));
return 'pass: ctrl+z came once';

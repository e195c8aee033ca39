// says_one_line.js — run in the real window by tests/window/leaves_nothing.sh (through
// chip_strip.sh): sends one line to the test outside, then waits for good, so that the test can
// stop the web process of a window that has shown it runs. The wait is on a promise whose resolve
// the page keeps: one that nothing holds would be collected, and the driver's call with it.
window.webkit.messageHandlers.driver.postMessage('page running');
await new Promise((resolve) => (window.resolveNever = resolve));

// Shared set-up for the page tests: the built page served on loopback, one
// headless Chromium per test file, and pages opened with the fake host and
// Playwright's clock installed before the page's script runs.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { launchChromium, serveBuiltPage } from './browser.js';
import { installFakeHost } from './fake-host.js';

export const SCREENSHOTS = fileURLToPath(new URL('../../build/ui-screenshots/', import.meta.url));

export const STOPPED_STATUS = {
  state: 'stopped',
  relay_mode: 'remote',
  relay: 'external',
  bridge: 'stopped',
  network: '',
  relay_url: '',
  pairing_payload: null,
  pairing_code: null,
  phone_connected: false,
};

export const RUNNING_STATUS = {
  ...STOPPED_STATUS,
  state: 'waiting_for_connection',
  bridge: 'running',
  relay_url: 'wss://relay.example.net/relay',
  pairing_payload: '{"code":"K7Q2M9","expiresAt":1900000000000,"relay":"wss://relay.example.net/relay"}',
  pairing_code: 'K7Q2M9',
};

export const SAVED_CONFIG = {
  remote_relay_url: 'wss://relay.example.net/relay',
  auto_start: false,
  auto_restart: true,
  start_minimized: false,
  launch_at_startup: false,
  setup_completed: true,
  bridge_path: null,
  log_level: 'info',
  auto_check_updates: true,
};

export function defaultReplies() {
  return {
    get_status: { result: STOPPED_STATUS },
    get_config: { result: SAVED_CONFIG },
    check_for_update: { result: null },
    install_update: { result: null },
    start_all: { result: 'wss://relay.example.net/relay' },
    stop_all: { result: 'All processes stopped' },
    start_bridge: { result: 'Bridge started' },
    stop_bridge: { result: 'Bridge stopped' },
    get_logs: { result: [] },
    clear_logs: { result: null },
    save_config_cmd: { result: null },
    complete_setup: { result: null },
    refresh_bundled_runtime: { result: null },
    get_diagnostics: { error: 'no snapshot in this test' },
  };
}

let server;
let browser;

before(async () => {
  server = await serveBuiltPage();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/**
 * Opens the built page with the fake host. `replies` override the default
 * answers; the other options go to the fake (see fake-host.js).
 * The returned page has helpers: fake(fn, ...args) runs fn(window.__fake, ...args)
 * in the page; tick(ms) advances the page clock; requested lists the paths
 * the page fetched.
 */
export async function openPage({ replies = {}, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width: 480, height: 640 } });
  // Fail fast: every element a test waits for appears within moments.
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const problems = [];
  const consoleLines = [];
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    consoleLines.push({ type: message.type(), text: message.text() });
    if (/Content Security Policy/i.test(message.text())) problems.push(message.text());
  });
  // The page's time stands still unless a test moves it with tick().
  // Installing lets time run; pausing a little later stops it before load.
  await page.clock.install({ time: new Date('2026-03-01T11:59:00') });
  await page.clock.pauseAt(new Date('2026-03-01T12:00:00'));
  await page.addInitScript(installFakeHost, { replies: { ...defaultReplies(), ...replies }, ...options });
  await page.goto(server.url);
  await page.locator('.app').waitFor();
  page.problems = problems;
  page.consoleLines = consoleLines;
  // The paths of every file the page asked for, in order.
  page.requested = requested;
  page.fake = (fn, ...args) => page.evaluate(({ source, args }) => {
    // The function travels as text and is rebuilt in the page.
    return new Function('fake', 'args', `return (${source})(fake, ...args);`)(window.__fake, args);
  }, { source: fn.toString(), args });
  page.tick = (ms) => page.clock.runFor(ms);
  page.close = () => context.close();
  return page;
}

/** Sets how the fake host answers `command` from now on. */
export function answer(page, command, reply) {
  return page.fake((fake, name, value) => fake.answer(name, value), command, reply);
}

/** Answers the oldest held call of `command`. */
export function settle(page, command, reply) {
  return page.fake((fake, name, value) => fake.settle(name, value), command, reply);
}

export function emit(page, event, payload = null) {
  return page.fake((fake, name, value) => fake.emit(name, value), event, payload);
}

/** Calls made so far, as command names. */
export async function commands(page) {
  return page.fake((fake) => fake.calls.map((call) => call.command));
}

/** How many calls of `command` the page has made so far. */
export async function callCount(page, command) {
  return (await commands(page)).filter((name) => name === command).length;
}

/** Retries an assertion until it holds or five seconds have passed. */
export async function eventually(check) {
  const deadline = Date.now() + 5000;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
}

export async function text(page, selector) {
  return (await page.locator(selector).innerText()).trim();
}

export async function texts(page, selector) {
  return (await page.locator(selector).allInnerTexts()).map((value) => value.trim());
}

export async function colour(page, selector, property = 'color') {
  return page.locator(selector).evaluate((element, name) => getComputedStyle(element)[name], property);
}

/** Asserts that a computed colour is #RRGGBB, or #RRGGBBAA with the alpha byte. */
export function assertColour(computed, hex, message) {
  const [r, g, b, a = 255] = hex.slice(1).match(/../g).map((pair) => parseInt(pair, 16));
  const parts = computed.match(/[\d.]+/g).map(Number);
  const alpha = parts.length > 3 ? parts[3] : 1;
  assert.deepEqual(parts.slice(0, 3), [r, g, b], message ?? `${computed} is not ${hex}`);
  assert.ok(Math.abs(alpha - a / 255) < 0.005, message ?? `${computed} has not the alpha of ${hex}`);
}

export async function screenshot(page, name) {
  await mkdir(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}${name}.png` });
}

export async function assertNoProblems(page) {
  assert.deepEqual(page.problems, []);
}

export function button(page, label) {
  return page.getByRole('button', { name: label, exact: true });
}

// The settings form's controls, found by their labels.
export const checkbox = (page, label) => page.getByLabel(label, { exact: true });
export const relayField = (page) => page.getByLabel('自定义 Relay 地址', { exact: true });
export const bridgeField = (page) => page.getByLabel('Bridge 路径（自定义）', { exact: true });

/** What the settings form shows, by configuration field. */
export async function formValues(page) {
  return {
    auto_restart: await checkbox(page, '进程崩溃后自动重启').isChecked(),
    start_minimized: await checkbox(page, '启动后最小化到托盘').isChecked(),
    launch_at_startup: await checkbox(page, '开机自动启动').isChecked(),
    auto_start: await checkbox(page, '启动时自动启动服务').isChecked(),
    auto_check_updates: await checkbox(page, '自动检查更新').isChecked(),
    remote_relay_url: await relayField(page).inputValue(),
    bridge_path: await bridgeField(page).inputValue(),
  };
}

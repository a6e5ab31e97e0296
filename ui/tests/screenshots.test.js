// Writes one screenshot per view for reviewers, at the window's default size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RUNNING_STATUS, SAVED_CONFIG, assertNoProblems, button, emit, eventually, openPage, screenshot } from './harness.js';
import { SNAPSHOT } from './fixtures.js';

const LOG = [
  ['app', 'info', 'Runtime bridge and relay match the packaged components.'],
  ['app', 'info', 'Starting all processes...'],
  ['bridge', 'info', 'Bridge started'],
  ['relay', 'warning', 'Relay reconnecting in 2 s'],
  ['bridge', 'debug', 'pairing session refreshed'],
  ['app', 'error', 'Start failed: relay URL must start with ws:// or wss://'],
];

test('screenshots of every view', async () => {
  const stopped = await openPage();
  await screenshot(stopped, 'dashboard-stopped');
  await assertNoProblems(stopped);
  await stopped.close();

  const page = await openPage({
    replies: {
      get_status: { result: { ...RUNNING_STATUS, relay: 'connected' } },
      get_diagnostics: { result: SNAPSHOT },
      check_for_update: { result: { version: '0.4.0', current_version: '0.3.0', date: null, body: null } },
    },
  });
  await button(page, '显示二维码').click();
  await page.locator('img.qr').waitFor();
  await screenshot(page, 'dashboard-pairing');

  for (const [i, [source, level, message]] of LOG.entries()) {
    await emit(page, 'log-entry', { timestamp: `12:00:0${i}`, source, level, message });
  }
  await button(page, '日志').click();
  await eventually(async () => assert.equal(await page.locator('.log-row').count(), LOG.length));
  await screenshot(page, 'logs');

  await button(page, '设置').click();
  await page.locator('.settings').waitFor();
  await screenshot(page, 'settings');

  await button(page, '诊断').click();
  await page.locator('.diagnostics').waitFor();
  await screenshot(page, 'diagnostics');
  await assertNoProblems(page);
  await page.close();

  const installing = await openPage({
    replies: {
      check_for_update: { result: { version: '0.4.0', current_version: '0.3.0', date: null, body: null } },
      install_update: { hold: true },
    },
  });
  await button(installing, '安装更新').first().click();
  await emit(installing, 'update-progress', { received: 420, total: 1000 });
  await button(installing, '安装中... 42%').first().waitFor();
  await screenshot(installing, 'update-progress');
  await assertNoProblems(installing);
  await installing.close();

  const welcome = await openPage({ replies: { get_config: { result: { ...SAVED_CONFIG, setup_completed: false } } } });
  await welcome.locator('.welcome').waitFor();
  await screenshot(welcome, 'welcome');
  await welcome.close();
});

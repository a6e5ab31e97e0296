import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  STOPPED_STATUS,
  answer,
  assertColour,
  assertNoProblems,
  button,
  callCount,
  colour,
  commands,
  emit,
  eventually,
  openPage,
  text,
  texts,
} from './harness.js';

test('outside the shell the page stays in its initial state and calls nothing', async () => {
  const page = await openPage({ marker: false });
  await page.tick(10000);
  assert.equal(await text(page, '.pill-label'), '已停止');
  assert.deepEqual(await texts(page, '.status-text'), ['已停止', '已停止']);
  assert.equal(await text(page, '.status-value'), '暂无连接');
  assert.equal(await page.locator('.address-card').count(), 0);
  assert.equal(await text(page, '.hint'), '启动 Bridge 以生成连接信息。');
  assert.equal(await button(page, '启动全部服务').isDisabled(), true);
  assert.equal(await button(page, '重启 Bridge').isDisabled(), true);

  await button(page, '诊断').click();
  assert.equal(await page.locator('.diagnostics').count(), 0);
  // The settings view still opens, showing the page's initial configuration.
  await button(page, '设置').click();
  assert.equal(await page.locator('.settings input[type=text]').first().inputValue(), '');
  assert.equal(await button(page, '检查更新').isDisabled(), true);
  await page.tick(3000);
  assert.deepEqual(await commands(page), []);
  await assertNoProblems(page);
  await page.close();
});

test('a marker without the call interface is re-checked every 50 ms', async () => {
  const page = await openPage({ withholdInterface: true });
  await page.tick(500);
  assert.equal(await button(page, '启动全部服务').isDisabled(), true);

  await page.fake((fake) => fake.attach());
  await page.tick(49);
  assert.deepEqual(await commands(page), []);
  await page.tick(1);
  await eventually(async () =>
    assert.deepEqual((await commands(page)).sort(), ['check_for_update', 'get_config', 'get_logs', 'get_status']),
  );
  for (const event of ['log-entry', 'status-changed', 'first-run', 'show-qr', 'show-logs', 'bridge-state-changed']) {
    assert.equal(await page.fake((fake, name) => fake.listenerCount(name), event), 1, event);
  }
  assert.equal(await button(page, '启动全部服务').isDisabled(), false);
  await page.close();
});

test('the status is polled at once and then every 3000 ms', async () => {
  const page = await openPage();
  const polls = () => callCount(page, 'get_status');
  assert.equal(await polls(), 1);
  await page.tick(2999);
  assert.equal(await polls(), 1);
  await page.tick(1);
  assert.equal(await polls(), 2);
  await page.tick(6000);
  assert.equal(await polls(), 4);
  await page.close();
});

test('a hidden page polls nothing, a push still refreshes it, and shown again it reads at once', async () => {
  const page = await openPage();
  const polls = () => callCount(page, 'get_status');
  assert.equal(await polls(), 1);
  await page.tick(1500);
  await page.fake((fake) => fake.setVisibility('hidden'));
  await page.tick(30000);
  assert.equal(await polls(), 1);
  await emit(page, 'bridge-state-changed');
  assert.equal(await polls(), 2);
  await page.tick(30000);
  assert.equal(await polls(), 2);

  await page.fake((fake) => fake.setVisibility('visible'));
  assert.equal(await polls(), 3);
  // The pace starts over from the showing.
  await page.tick(2999);
  assert.equal(await polls(), 3);
  await page.tick(1);
  assert.equal(await polls(), 4);
  await page.close();
});

test('a page loaded in a hidden window reads the status once and polls from its showing', async () => {
  const page = await openPage({ hidden: true });
  const polls = () => callCount(page, 'get_status');
  assert.equal(await polls(), 1);
  await page.tick(9000);
  assert.equal(await polls(), 1);
  await page.fake((fake) => fake.setVisibility('visible'));
  assert.equal(await polls(), 2);
  await page.tick(3000);
  assert.equal(await polls(), 3);
  await page.close();
});

test('the header pill and the offered button follow the polled state word', async () => {
  const cases = [
    ['stopped', '已停止', '#9AA4B2', '启动全部服务'],
    ['remote_placeholder_ready', '等待连接', '#FFB020', '停止全部服务'],
    ['waiting_for_connection', '暂无连接', '#4F8CFF', '停止全部服务'],
    ['waiting_for_pairing', '暂无连接', '#4F8CFF', '停止全部服务'],
    ['connected', '已连接', '#35C759', '停止全部服务'],
    ['warning', '警告', '#FFB020', '停止全部服务'],
    ['error', '错误', '#FF5C5C', '启动全部服务'],
    ['hibernating', 'hibernating', '#9AA4B2', '停止全部服务'],
  ];
  const page = await openPage();
  for (const [word, label, dot, offered] of cases) {
    await answer(page, 'get_status', { result: { ...STOPPED_STATUS, state: word } });
    await page.tick(3000);
    await eventually(async () => assert.equal(await text(page, '.pill-label'), label, word));
    assertColour(await colour(page, '.pill-dot', 'backgroundColor'), dot, word);
    assert.equal(await page.locator('.action-row .action').first().innerText(), offered, word);
  }
  await page.close();
});

test('a failed status refresh keeps the previous values', async () => {
  const page = await openPage({ replies: { get_status: { result: { ...STOPPED_STATUS, state: 'connected' } } } });
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '已连接'));
  await answer(page, 'get_status', { error: 'poisoned lock: another task failed inside' });
  await page.tick(3000);
  assert.equal(await text(page, '.pill-label'), '已连接');
  assert.equal(await page.locator('.error-banner').count(), 0);
  await page.close();
});

test('component cards show each word with its text and colour', async () => {
  const cases = [
    ['running', '运行中', '#35C759'],
    ['connected', '已连接', '#35C759'],
    ['external', '已配置', '#4F8CFF'],
    ['starting', '启动中', '#FFB020'],
    ['stopped', '已停止', '#9AA4B2'],
    ['error', '错误', '#FF5C5C'],
    ['unknown', '未知', '#9AA4B2'],
    ['paused', 'Paused', '#9AA4B2'],
  ];
  const page = await openPage();
  for (const [word, shown, hex] of cases) {
    await answer(page, 'get_status', { result: { ...STOPPED_STATUS, relay: word } });
    await page.tick(3000);
    const relayCard = page.locator('.status-card').first();
    await eventually(async () => assert.equal(await relayCard.locator('.status-text').innerText(), shown, word));
    assertColour(await colour(page, '.status-card:first-child .status-text'), hex, word);
    assertColour(await colour(page, '.status-card:first-child .status-dot', 'backgroundColor'), hex, word);
  }
  await page.close();
});

test('start-up loads the configuration, checks for updates once and shows the welcome panel when setup is not done', async () => {
  const cases = [
    { setup: false, offer: { version: '0.4.0', current_version: '0.3.0', date: null, body: null }, welcome: 1, banner: 1 },
    { setup: true, offer: null, welcome: 0, banner: 0 },
  ];
  for (const { setup, offer, welcome, banner } of cases) {
    const page = await openPage({
      replies: {
        get_config: { result: { remote_relay_url: '', setup_completed: setup, bridge_path: null } },
        check_for_update: { result: offer },
      },
    });
    await eventually(async () => assert.equal(await page.locator('.welcome').count(), welcome));
    assert.equal(await page.locator('.update-banner').count(), banner);
    if (offer) assert.equal(await text(page, '.update-banner > span'), 'Tidewharf Host 有可用更新：0.4.0');
    await page.tick(9000);
    assert.equal(await callCount(page, 'check_for_update'), 1);
    await button(page, '日志').click();
    assert.equal(await text(page, '.logs-count'), '日志（0 行）');
    await page.close();
  }
});

test('start-up failures are ignored and the first-run event shows the welcome panel', async () => {
  const page = await openPage({
    replies: { get_config: { error: 'poisoned lock: another task failed inside' }, check_for_update: { error: 'offline' } },
  });
  await page.tick(100);
  assert.equal(await page.locator('.error-banner').count(), 0);
  assert.equal(await page.locator('.update-banner').count(), 0);
  assert.equal(await page.locator('.welcome').count(), 0);
  await emit(page, 'first-run');
  await eventually(async () => assert.equal(await page.locator('.welcome').count(), 1));
  await page.close();
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SAVED_CONFIG, answer, button, commands, eventually, openPage, settle, text } from './harness.js';

const NEW_CONFIG = { ...SAVED_CONFIG, remote_relay_url: '', setup_completed: false };

test('开始设置 hides the panel at once, then opens the settings with the completed configuration', async () => {
  const page = await openPage({ replies: { get_config: { result: NEW_CONFIG }, complete_setup: { hold: true } } });
  await page.locator('.welcome').waitFor();
  assert.equal(await text(page, '.welcome-title'), '欢迎使用 Tidewharf Host');
  assert.equal(
    await text(page, '.welcome-text'),
    '将电脑连接到 Relay，然后使用这里显示的连接信息或二维码连接手机。已连接过的手机会自动恢复。',
  );
  // The panel stands above the dashboard, which stays usable.
  assert.equal(await button(page, '启动全部服务').isDisabled(), false);

  await button(page, '开始设置').click();
  assert.equal(await page.locator('.welcome').count(), 0);
  assert.equal(await text(page, '.tab.active'), '首页');

  await answer(page, 'get_config', { result: { ...NEW_CONFIG, setup_completed: true } });
  await settle(page, 'complete_setup', { result: null });
  await eventually(async () => assert.equal(await text(page, '.tab.active'), '设置'));
  await button(page, '保存').click();
  const saved = await eventually(async () => {
    const [call] = await page.fake((fake) => fake.calls.filter((c) => c.command === 'save_config_cmd'));
    assert.ok(call);
    return call.args.config;
  });
  assert.equal(saved.setup_completed, true);
  await page.close();
});

test('a failed complete_setup hides the panel, keeps the view and shows the host text in the banner', async () => {
  const file = '/Users/ada/Library/Application Support/tidewharf-host/config.json';
  const failure = `Settings could not be saved to ${file}: cannot replace ${file}: Is a directory`;
  const page = await openPage({
    replies: { get_config: { result: NEW_CONFIG }, complete_setup: { error: failure } },
  });
  await page.locator('.welcome').waitFor();
  const before = (await commands(page)).length;
  await button(page, '开始设置').click();
  await eventually(async () => assert.equal(await text(page, '.error-banner'), `Save failed: ${failure}`));
  await page.tick(100);
  assert.equal(await page.locator('.welcome').count(), 0);
  assert.equal(await text(page, '.tab.active'), '首页');
  assert.deepEqual((await commands(page)).slice(before), ['complete_setup']);
  await page.close();
});

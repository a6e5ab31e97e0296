import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SAVED_CONFIG,
  answer,
  bridgeField,
  button,
  callCount,
  checkbox,
  emit,
  eventually,
  formValues,
  openPage,
  relayField,
  settle,
  text,
  texts,
} from './harness.js';

const OFFER = { version: '0.4.0', current_version: '0.3.0', date: null, body: null };

async function openSettings(page) {
  await button(page, '设置').click();
  await page.locator('.settings').waitFor();
}

async function logMessages(page) {
  await button(page, '日志').click();
  const messages = await texts(page, '.log-message');
  await openSettings(page);
  return messages;
}

test('the form shows the host configuration with its placeholders', async () => {
  const page = await openPage({ replies: { get_config: { result: { ...SAVED_CONFIG, bridge_path: '/opt/bridge' } } } });
  await openSettings(page);
  await eventually(async () =>
    assert.deepEqual(await formValues(page), {
      auto_restart: true,
      start_minimized: false,
      launch_at_startup: false,
      auto_start: false,
      auto_check_updates: true,
      remote_relay_url: SAVED_CONFIG.remote_relay_url,
      bridge_path: '/opt/bridge',
    }),
  );
  assert.match(await relayField(page).getAttribute('placeholder'), /^wss:\/\/.+\/relay$/);
  assert.equal(await bridgeField(page).getAttribute('placeholder'), '默认（自动检测）');
  assert.equal(await text(page, '.settings .view-title'), '设置');
  await page.close();
});

test('保存 sends every field, empty relay as "" and empty bridge path as null, and stays on the settings', async () => {
  const page = await openPage({ replies: { get_config: { result: { ...SAVED_CONFIG, bridge_path: '/opt/bridge' } } } });
  await openSettings(page);
  await eventually(async () => assert.equal(await bridgeField(page).inputValue(), '/opt/bridge'));
  await checkbox(page, '进程崩溃后自动重启').uncheck();
  await checkbox(page, '开机自动启动').check();
  await relayField(page).fill('');
  await bridgeField(page).fill('');
  await button(page, '保存').click();

  const saved = await eventually(async () => {
    const calls = await page.fake((fake) => fake.calls.filter((call) => call.command === 'save_config_cmd'));
    assert.equal(calls.length, 1);
    return calls[0].args;
  });
  assert.deepEqual(saved, {
    config: { ...SAVED_CONFIG, auto_restart: false, launch_at_startup: true, remote_relay_url: '', bridge_path: null },
  });
  assert.equal(await text(page, '.tab.active'), '设置');
  assert.deepEqual(await logMessages(page), ['设置已保存。']);
  await page.close();
});

test('启动时自动启动服务 is the fourth check box, styled as the other three, and is saved as auto_start', async () => {
  const page = await openPage({ replies: { get_config: { result: { ...SAVED_CONFIG, auto_start: true } } } });
  await openSettings(page);
  await eventually(async () => assert.equal(await checkbox(page, '启动时自动启动服务').isChecked(), true));
  assert.deepEqual(await texts(page, '.settings label.check'), [
    '进程崩溃后自动重启',
    '启动后最小化到托盘',
    '开机自动启动',
    '启动时自动启动服务',
    '自动检查更新',
  ]);
  const styles = await page.locator('.settings label.check').evaluateAll((labels) =>
    labels.map((label) => {
      const row = getComputedStyle(label);
      const box = getComputedStyle(label.querySelector('input[type="checkbox"]'));
      return [row.display, row.alignItems, row.gap, row.marginBottom, row.cursor, row.fontSize, row.color, box.accentColor];
    }),
  );
  assert.deepEqual(styles[3], styles[0]);
  assert.deepEqual(styles[3], ['flex', 'center', '8px', '12px', 'pointer', '11px', styles[0][6], styles[0][7]]);

  await checkbox(page, '启动时自动启动服务').uncheck();
  await button(page, '保存').click();
  const saved = await eventually(async () => {
    const calls = await page.fake((fake) => fake.calls.filter((call) => call.command === 'save_config_cmd'));
    assert.equal(calls.length, 1);
    return calls[0].args;
  });
  assert.deepEqual(saved, { config: { ...SAVED_CONFIG, auto_start: false } });
  await page.close();
});

test('自动检查更新 is the last check box, under the others and styled as they are, saved as auto_check_updates', async () => {
  const page = await openPage({ replies: { get_config: { result: { ...SAVED_CONFIG, auto_check_updates: true } } } });
  await openSettings(page);
  await eventually(async () => assert.equal(await checkbox(page, '自动检查更新').isChecked(), true));
  assert.equal((await texts(page, '.settings label.check')).at(-1), '自动检查更新');
  const [box, field] = await Promise.all([checkbox(page, '自动检查更新').boundingBox(), relayField(page).boundingBox()]);
  assert.ok(box.y < field.y, `the box (${box.y}) stands above the relay field (${field.y})`);
  const styles = await page.locator('.settings label.check').evaluateAll((labels) =>
    labels.map((label) => [getComputedStyle(label).display, getComputedStyle(label).gap, getComputedStyle(label).fontSize]),
  );
  assert.deepEqual(styles.at(-1), styles[0]);

  await checkbox(page, '自动检查更新').uncheck();
  await button(page, '保存').click();
  await eventually(async () => {
    const calls = await page.fake((fake) => fake.calls.filter((call) => call.command === 'save_config_cmd'));
    assert.deepEqual(calls.map((call) => call.args), [{ config: { ...SAVED_CONFIG, auto_check_updates: false } }]);
  });
  await page.close();
});

test('a login item that could not be registered: the banner says why and a reload shows what is registered', async () => {
  const reason = 'Launch at login could not be turned on: cannot create the folder /home/u/.config/autostart: Not a directory';
  const page = await openPage({ replies: { save_config_cmd: { error: reason } } });
  await openSettings(page);
  await checkbox(page, '开机自动启动').check();
  await button(page, '保存').click();
  await eventually(async () => assert.equal(await text(page, '.error-banner'), `Save failed: ${reason}`));
  assert.equal(await checkbox(page, '开机自动启动').isChecked(), true);
  // The host saved the setting as off; the 设置 tab loads that again.
  await button(page, '设置').click();
  await eventually(async () => assert.equal(await checkbox(page, '开机自动启动').isChecked(), false));
  await page.close();
});

test('a failed save shows the host text and keeps the edits', async () => {
  const page = await openPage({ replies: { save_config_cmd: { error: 'poisoned lock: another task failed inside' } } });
  await openSettings(page);
  await relayField(page).fill('wss://edited.example.org/relay');
  await button(page, '保存').click();
  await eventually(async () =>
    assert.equal(await text(page, '.error-banner'), 'Save failed: poisoned lock: another task failed inside'),
  );
  assert.equal(await relayField(page).inputValue(), 'wss://edited.example.org/relay');
  assert.deepEqual(await logMessages(page), []);
  await page.close();
});

test('取消 returns to the dashboard; the 设置 tab reloads the saved values and switches before they arrive', async () => {
  const page = await openPage();
  await openSettings(page);
  await eventually(async () => assert.equal(await relayField(page).inputValue(), SAVED_CONFIG.remote_relay_url));
  await relayField(page).fill('wss://unsaved.example.org/relay');
  await checkbox(page, '启动后最小化到托盘').check();
  await button(page, '取消').click();
  assert.equal(await text(page, '.tab.active'), '首页');

  await answer(page, 'get_config', { hold: true });
  await openSettings(page);
  // The view opens at once, still showing the edits until the host answers.
  assert.equal(await relayField(page).inputValue(), 'wss://unsaved.example.org/relay');
  await settle(page, 'get_config', { result: SAVED_CONFIG });
  await eventually(async () => assert.equal(await relayField(page).inputValue(), SAVED_CONFIG.remote_relay_url));
  assert.equal(await checkbox(page, '启动后最小化到托盘').isChecked(), false);

  await answer(page, 'get_config', { error: 'poisoned lock: another task failed inside' });
  await relayField(page).fill('wss://kept.example.org/relay');
  await button(page, '首页').click();
  await openSettings(page);
  assert.equal(await relayField(page).inputValue(), 'wss://kept.example.org/relay');
  assert.equal(await page.locator('.error-banner').count(), 0);
  await page.close();
});

test('the update box and banner follow the update state through a check', async () => {
  const cases = [
    { reply: { result: OFFER }, detail: '发现版本 0.4.0', log: ['发现更新：0.4.0'], banner: 1, install: false },
    { reply: { result: null }, detail: '暂无更新', log: ['暂无更新。'], banner: 0, install: true },
    {
      reply: { error: 'updater unavailable: Updater does not have any endpoints set.' },
      detail: '暂无更新',
      log: [],
      banner: 0,
      install: true,
      error: 'Update check failed: updater unavailable: Updater does not have any endpoints set.',
    },
  ];
  for (const { reply, detail, log, banner, install, error } of cases) {
    const page = await openPage({ replies: { check_for_update: { hold: true } } });
    await settle(page, 'check_for_update', { result: null });
    await openSettings(page);
    assert.equal(await text(page, '.update-box-state'), '暂无更新');
    assert.equal(await button(page, '安装更新').isDisabled(), true);

    await button(page, '检查更新').click();
    assert.equal(await text(page, '.update-box-state'), '检查中...');
    assert.equal(await button(page, '检查中...').isDisabled(), true);
    await settle(page, 'check_for_update', reply);

    await eventually(async () => assert.equal(await text(page, '.update-box-state'), detail));
    assert.equal(await button(page, '检查更新').isDisabled(), false);
    assert.equal(await button(page, '安装更新').first().isDisabled(), install);
    assert.equal(await page.locator('.update-banner').count(), banner);
    if (error) assert.equal(await text(page, '.error-banner'), error);
    assert.deepEqual(await logMessages(page), log);
    await page.close();
  }
});

test('update-available from the host shows the banner and the update box at once, whatever view is up', async () => {
  const page = await openPage();
  await openSettings(page);
  await eventually(async () => assert.equal(await text(page, '.update-box-state'), '暂无更新'));
  assert.equal(await page.locator('.update-banner').count(), 0);

  // Anything but an offer is no offer.
  for (const payload of [null, 'x', { current_version: '0.3.0' }, [OFFER]]) await emit(page, 'update-available', payload);
  assert.equal(await page.locator('.update-banner').count(), 0);
  assert.equal(await text(page, '.update-box-state'), '暂无更新');

  await emit(page, 'update-available', OFFER);
  await eventually(async () => assert.equal(await text(page, '.update-box-state'), '发现版本 0.4.0'));
  assert.equal(await text(page, '.update-banner'), 'Tidewharf Host 有可用更新：0.4.0\n安装更新');
  assert.equal(await button(page, '安装更新').first().isDisabled(), false);
  // No call of its own: the host's check was the check.
  assert.equal(await callCount(page, 'check_for_update'), 1);

  await button(page, '首页').click();
  await emit(page, 'update-available', { ...OFFER, version: '0.5.0' });
  await eventually(async () => assert.match(await text(page, '.update-banner'), /有可用更新：0\.5\.0/));
  await page.close();
});

test('a failed check keeps an earlier offer', async () => {
  const page = await openPage({ replies: { check_for_update: { result: OFFER } } });
  await openSettings(page);
  await eventually(async () => assert.equal(await text(page, '.update-box-state'), '发现版本 0.4.0'));
  await answer(page, 'check_for_update', { error: 'update check failed: timeout' });
  await button(page, '检查更新').click();
  await eventually(async () => assert.equal(await text(page, '.error-banner'), 'Update check failed: update check failed: timeout'));
  assert.equal(await text(page, '.update-box-state'), '发现版本 0.4.0');
  assert.equal(await page.locator('.update-banner').count(), 1);
  await page.close();
});

test('installing disables both install buttons; a failure reports and re-enables, a plain answer stays installing', async () => {
  const banner = (page) => page.locator('.update-button');
  for (const [reply, after] of [
    [{ error: 'update install failed: bad signature' }, { label: '安装更新', disabled: false }],
    [{ result: null }, { label: '安装中...', disabled: true }],
  ]) {
    const page = await openPage({ replies: { check_for_update: { result: OFFER }, install_update: { hold: true } } });
    await openSettings(page);
    await eventually(async () => assert.equal(await banner(page).innerText(), '安装更新'));

    await button(page, '检查更新').click();
    await eventually(async () => assert.equal(await banner(page).isDisabled(), false));
    await answer(page, 'check_for_update', { hold: true });
    await button(page, '检查更新').click();
    assert.equal(await banner(page).innerText(), '安装更新');
    assert.equal(await banner(page).isDisabled(), true);
    await settle(page, 'check_for_update', { result: OFFER });

    await eventually(async () => assert.equal(await banner(page).isDisabled(), false));
    await banner(page).click();
    assert.equal(await banner(page).innerText(), '安装中...');
    assert.equal(await banner(page).isDisabled(), true);
    assert.equal(await page.locator('.update-box').getByRole('button', { name: '安装中...' }).isDisabled(), true);
    assert.equal(await button(page, '检查更新').isDisabled(), true);

    await settle(page, 'install_update', reply);
    await eventually(async () => assert.equal(await banner(page).innerText(), after.label));
    assert.equal(await banner(page).isDisabled(), after.disabled);
    if (reply.error) assert.equal(await text(page, '.error-banner'), `Update install failed: ${reply.error}`);
    assert.equal(await callCount(page, 'install_update'), 1);
    await page.close();
  }
});

/** The settings view with an offer, and an install started from the banner that the host holds. */
async function startInstall() {
  const page = await openPage({ replies: { check_for_update: { result: OFFER }, install_update: { hold: true } } });
  await openSettings(page);
  const banner = page.locator('.update-button');
  await eventually(async () => assert.equal(await banner.isDisabled(), false));
  await banner.click();
  return { page, banner, box: page.locator('.update-box .action.tone-green'), bar: page.locator('.update-banner progress') };
}

test('the banner and the box show the percentage of the download, and no figure once it is whole', async () => {
  const cases = [
    {
      name: 'a known length',
      reports: [
        [{ received: 0, total: 1000 }, 0],
        [{ received: 420, total: 1000 }, 42],
        [{ received: 999, total: 1000 }, 99],
        [{ received: 1000, total: 1000 }, null],
      ],
    },
    {
      name: 'no length announced',
      reports: [
        [{ received: 5000, total: null }, null],
        [{ received: 8000, total: 8000 }, null],
      ],
    },
  ];
  for (const { name, reports } of cases) {
    const { page, banner, box, bar } = await startInstall();
    for (const [report, percent] of reports) {
      await emit(page, 'update-progress', report);
      const label = percent === null ? '安装中...' : `安装中... ${percent}%`;
      await eventually(async () => assert.equal(await banner.innerText(), label, `${name}: ${JSON.stringify(report)}`));
      assert.equal(await box.innerText(), label, name);
      assert.equal(await bar.count(), percent === null ? 0 : 1, name);
      if (percent === null) continue;
      assert.equal(await bar.evaluate((element) => element.value), percent);
      // A thin bar under the banner's text, where the text starts.
      const under = await page.locator('.update-version').boundingBox();
      const shape = await bar.boundingBox();
      assert.ok(shape.y >= under.y + under.height, `the bar (${shape.y}) is under the text (${under.y + under.height})`);
      assert.ok(shape.height > 0 && shape.height <= 4, `a thin bar: ${shape.height}px`);
      assert.equal(shape.x, (await page.locator('.update-text').boundingBox()).x);
    }
    await page.close();
  }
});

test('a failed install drops the figure, and a report outside an install shows nothing', async () => {
  const { page, banner, box, bar } = await startInstall();
  await emit(page, 'update-progress', { received: 420, total: 1000 });
  await eventually(async () => assert.equal(await banner.innerText(), '安装中... 42%'));

  await settle(page, 'install_update', { error: 'update install failed: cannot fetch' });
  await eventually(async () => assert.equal(await banner.innerText(), '安装更新'));
  assert.equal(await bar.count(), 0);
  await emit(page, 'update-progress', { received: 500, total: 1000 });
  assert.equal(await banner.innerText(), '安装更新');
  assert.equal(await bar.count(), 0);

  await banner.click();
  assert.equal(await banner.innerText(), '安装中...');
  assert.equal(await box.innerText(), '安装中...');
  assert.equal(await bar.count(), 0);
  await page.close();
});

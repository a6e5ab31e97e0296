import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SAVED_CONFIG,
  answer,
  assertNoProblems,
  bridgeField,
  button,
  callCount,
  checkbox,
  commands,
  eventually,
  formValues,
  openPage,
  relayField,
  settle,
  text,
  texts,
} from './harness.js';
import { SNAPSHOT } from './fixtures.js';

const kept = (page) => page.fake((fake) => fake.kept());
const activeTab = (page) => text(page, '.tab.active');
const HOST_LOG = [{ timestamp: '11:58:00', source: 'app', level: 'info', message: 'Runtime is current' }];

async function savedConfigs(page) {
  return page.fake((fake) => fake.calls.filter((call) => call.command === 'save_config_cmd').map((call) => call.args.config));
}

test('the kept state follows the view and holds only the unsaved settings edits', async () => {
  const page = await openPage({
    replies: { get_config: { result: { ...SAVED_CONFIG, bridge_path: '/opt/bridge' } }, get_diagnostics: { result: SNAPSHOT } },
  });
  assert.equal(await page.fake((fake) => fake.keepers.length), 1);
  assert.deepEqual(await kept(page), { view: 'dashboard', settingsDraft: null });

  await button(page, '日志').click();
  assert.deepEqual(await kept(page), { view: 'logs', settingsDraft: null });
  await button(page, '诊断').click();
  await eventually(async () => assert.deepEqual(await kept(page), { view: 'diagnostics', settingsDraft: null }));

  await button(page, '设置').click();
  await eventually(async () => assert.equal(await bridgeField(page).inputValue(), '/opt/bridge'));
  assert.deepEqual(await kept(page), { view: 'settings', settingsDraft: null });
  await relayField(page).fill('wss://draft.example.org/relay');
  await checkbox(page, '进程崩溃后自动重启').uncheck();
  await checkbox(page, '开机自动启动').check();
  await bridgeField(page).fill('');
  assert.deepEqual(await kept(page), {
    view: 'settings',
    settingsDraft: {
      remote_relay_url: 'wss://draft.example.org/relay',
      auto_restart: false,
      launch_at_startup: true,
      bridge_path: null,
    },
  });

  // An edit taken back is no longer unsaved; 取消 keeps the others.
  await checkbox(page, '开机自动启动').uncheck();
  await bridgeField(page).fill('/opt/bridge');
  await button(page, '取消').click();
  assert.deepEqual(await kept(page), {
    view: 'dashboard',
    settingsDraft: { remote_relay_url: 'wss://draft.example.org/relay', auto_restart: false },
  });

  // What the user sees is unchanged: the form still shows the edits until they are saved.
  await answer(page, 'get_config', { error: 'poisoned lock: another task failed inside' });
  await button(page, '设置').click();
  assert.equal(await relayField(page).inputValue(), 'wss://draft.example.org/relay');
  await button(page, '保存').click();
  await eventually(async () => assert.deepEqual(await kept(page), { view: 'settings', settingsDraft: null }));
  await page.close();
});

test('a failed save keeps the draft; reloading the configuration drops it', async () => {
  const page = await openPage({ replies: { save_config_cmd: { error: 'disk full' } } });
  await button(page, '设置').click();
  await eventually(async () => assert.equal(await relayField(page).inputValue(), SAVED_CONFIG.remote_relay_url));
  await relayField(page).fill('wss://draft.example.org/relay');
  await button(page, '保存').click();
  await eventually(async () => assert.equal(await text(page, '.error-banner'), 'Save failed: disk full'));
  const draft = { remote_relay_url: 'wss://draft.example.org/relay' };
  assert.deepEqual(await kept(page), { view: 'settings', settingsDraft: draft });

  await button(page, '首页').click();
  await button(page, '设置').click();
  await eventually(async () => assert.equal(await relayField(page).inputValue(), SAVED_CONFIG.remote_relay_url));
  assert.deepEqual(await kept(page), { view: 'settings', settingsDraft: null });
  await page.close();
});

test('a re-created page comes back on the kept view with the unsaved edits', async () => {
  const before = await openPage();
  await button(before, '设置').click();
  await eventually(async () => assert.equal(await relayField(before).inputValue(), SAVED_CONFIG.remote_relay_url));
  await relayField(before).fill('wss://draft.example.org/relay');
  await checkbox(before, '启动后最小化到托盘').check();
  await checkbox(before, '自动检查更新').uncheck();
  const restored = await kept(before);
  await before.close();

  const page = await openPage({ restored });
  assert.equal(await activeTab(page), '设置');
  await eventually(async () =>
    assert.deepEqual(await formValues(page), {
      auto_restart: true,
      start_minimized: true,
      launch_at_startup: false,
      auto_start: false,
      auto_check_updates: false,
      remote_relay_url: 'wss://draft.example.org/relay',
      bridge_path: '',
    }),
  );
  // Still unsaved: kept again if the view goes away again, and sent by 保存.
  assert.deepEqual(await kept(page), restored);
  await button(page, '保存').click();
  await eventually(async () =>
    assert.deepEqual(await savedConfigs(page), [
      {
        ...SAVED_CONFIG,
        start_minimized: true,
        auto_check_updates: false,
        remote_relay_url: 'wss://draft.example.org/relay',
      },
    ]),
  );
  await assertNoProblems(page);
  await page.close();
});

test('a restored draft stays unsaved over the configuration that arrives after it', async () => {
  const restored = { view: 'settings', settingsDraft: { auto_restart: false, launch_at_startup: true } };
  const page = await openPage({ restored, replies: { get_config: { hold: true } } });
  // Before the host's configuration arrives the page would keep the same draft.
  assert.deepEqual(await kept(page), restored);
  // The stored configuration has auto_restart on and launch_at_startup on too:
  // only the first is still an edit.
  await settle(page, 'get_config', { result: { ...SAVED_CONFIG, launch_at_startup: true } });
  await eventually(async () =>
    assert.deepEqual(await kept(page), { view: 'settings', settingsDraft: { auto_restart: false } }),
  );
  assert.equal(await checkbox(page, '进程崩溃后自动重启').isChecked(), false);
  assert.equal(await checkbox(page, '开机自动启动').isChecked(), true);
  assert.equal(await relayField(page).inputValue(), SAVED_CONFIG.remote_relay_url);
  await page.close();
});

test('restored values are checked: unknown views, odd drafts and unknown fields are left out', async () => {
  const cases = [
    { label: 'no object', restored: 'settings', tab: '首页', draft: null },
    { label: 'null', restored: null, tab: '首页', draft: null },
    { label: 'an array', restored: ['settings'], tab: '首页', draft: null },
    { label: 'unknown view', restored: { view: 'advanced', settingsDraft: null }, tab: '首页', draft: null },
    { label: 'no view', restored: { settingsDraft: { start_minimized: true } }, tab: '首页', draft: { start_minimized: true } },
    { label: 'draft not an object', restored: { view: 'settings', settingsDraft: 'auto_restart' }, tab: '设置', draft: null },
    { label: 'draft an array', restored: { view: 'settings', settingsDraft: [true] }, tab: '设置', draft: null },
    {
      label: 'fields of the wrong type or unknown',
      restored: {
        view: 'settings',
        settingsDraft: {
          auto_restart: 'no',
          start_minimized: true,
          launch_at_startup: 1,
          remote_relay_url: 42,
          bridge_path: '',
          setup_completed: false,
          colour: 'red',
        },
      },
      tab: '设置',
      draft: { start_minimized: true },
    },
    {
      label: 'text fields',
      restored: { view: 'logs', settingsDraft: { remote_relay_url: '', bridge_path: '/opt/bridge' } },
      tab: '日志',
      draft: { remote_relay_url: '', bridge_path: '/opt/bridge' },
    },
    { label: 'edits equal to the stored values', restored: { view: 'settings', settingsDraft: { auto_restart: true } }, tab: '设置', draft: null },
  ];
  for (const { label, restored, tab, draft } of cases) {
    const page = await openPage({ restored });
    assert.equal(await activeTab(page), tab, label);
    await eventually(async () => assert.deepEqual((await kept(page)).settingsDraft, draft, label));
    if (tab === '设置') {
      // Only a valid edit of a form field reaches the saved configuration.
      await button(page, '保存').click();
      await eventually(async () => assert.deepEqual(await savedConfigs(page), [{ ...SAVED_CONFIG, ...draft }], label));
    }
    await assertNoProblems(page);
    await page.close();
  }
});

test('the logs view comes back with the host log; the diagnostics view loads its snapshot again', async () => {
  const logs = await openPage({ restored: { view: 'logs', settingsDraft: null }, replies: { get_logs: { result: HOST_LOG } } });
  assert.equal(await activeTab(logs), '日志');
  await eventually(async () => assert.deepEqual(await texts(logs, '.log-message'), ['Runtime is current']));
  await logs.close();

  const diagnostics = await openPage({
    restored: { view: 'diagnostics', settingsDraft: null },
    replies: { get_diagnostics: { result: SNAPSHOT } },
  });
  assert.equal(await activeTab(diagnostics), '诊断');
  await eventually(async () => assert.equal(await text(diagnostics, '.diagnostics-summary'), SNAPSHOT.summary));
  assert.equal(await callCount(diagnostics, 'get_diagnostics'), 1);
  await diagnostics.close();
});

test('a tray action the host delivers after the page loads wins over the restored view', async () => {
  const cases = [
    { view: 'settings', event: 'show-qr', tab: '首页' },
    { view: 'diagnostics', event: 'show-qr', tab: '首页' },
    { view: 'settings', event: 'show-logs', tab: '日志' },
    { view: 'logs', event: 'show-qr', tab: '首页' },
  ];
  for (const { view, event, tab } of cases) {
    const label = `${view} then ${event}`;
    const page = await openPage({
      restored: { view, settingsDraft: null },
      emitOnLoad: [[event, null]],
      // The configuration arrives last: nothing restored may wait for it.
      replies: { get_diagnostics: { result: SNAPSHOT }, get_logs: { result: HOST_LOG }, get_config: { hold: true } },
    });
    await eventually(async () => assert.equal(await activeTab(page), tab, label));
    await settle(page, 'get_config', { result: SAVED_CONFIG });
    await page.tick(3000);
    assert.equal(await activeTab(page), tab, label);
    assert.equal((await kept(page)).view, view === 'settings' && event === 'show-logs' ? 'logs' : 'dashboard', label);
    assert.deepEqual(
      (await commands(page)).filter((name) => name.startsWith('window.')),
      ['window.show', 'window.focus'],
      label,
    );
    await page.close();
  }
});

test('a host without keep() still gets a working page', async () => {
  const page = await openPage({ keep: false, replies: { get_logs: { result: HOST_LOG } } });
  assert.equal(await page.fake((fake) => fake.keepers.length), 0);
  assert.equal(await button(page, '启动全部服务').isDisabled(), false);
  await button(page, '设置').click();
  await eventually(async () => assert.equal(await relayField(page).inputValue(), SAVED_CONFIG.remote_relay_url));
  await checkbox(page, '开机自动启动').check();
  await button(page, '保存').click();
  await eventually(async () => assert.deepEqual(await savedConfigs(page), [{ ...SAVED_CONFIG, launch_at_startup: true }]));
  await button(page, '日志').click();
  await eventually(async () => assert.deepEqual(await texts(page, '.log-message'), ['Runtime is current', '设置已保存。']));
  await assertNoProblems(page);
  await page.close();
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answer,
  assertColour,
  button,
  callCount,
  colour,
  commands,
  eventually,
  openPage,
  settle,
  text,
  texts,
} from './harness.js';
import { SNAPSHOT, manifest } from './fixtures.js';

async function openDiagnostics(page) {
  await button(page, '诊断').click();
  await page.locator('.diagnostics').waitFor();
}

test('the 诊断 tab switches only once the snapshot has arrived, and logs it to the console', async () => {
  const page = await openPage({ replies: { get_diagnostics: { hold: true } } });
  await button(page, '诊断').click();
  assert.equal(await text(page, '.tab.active'), '首页');
  await settle(page, 'get_diagnostics', { result: SNAPSHOT });
  await eventually(async () => assert.equal(await text(page, '.tab.active'), '诊断'));
  assert.equal(await text(page, '.diagnostics-summary'), SNAPSHOT.summary);
  assert.ok(page.consoleLines.some((line) => line.type === 'log' && line.text.startsWith('[TidewharfHost] Diagnostics:')));
  await page.close();
});

test('a failed load keeps the view and shows the host text', async () => {
  const page = await openPage({ replies: { get_diagnostics: { error: 'poisoned lock: another task failed inside' } } });
  await button(page, '日志').click();
  await button(page, '诊断').click();
  await eventually(async () =>
    assert.equal(await text(page, '.error-banner'), 'Diagnostics failed: poisoned lock: another task failed inside'),
  );
  assert.equal(await text(page, '.tab.active'), '日志');
  await page.close();
});

test('presets and checks show their badge, colour and action', async () => {
  const page = await openPage({ replies: { get_diagnostics: { result: SNAPSHOT } } });
  await openDiagnostics(page);
  const rows = [...SNAPSHOT.presets, ...SNAPSHOT.checks];
  const expected = {
    pass: ['OK', '#35C759'],
    fail: ['FIX', '#FF5C5C'],
    warn: ['CHECK', '#FFB020'],
    skipped: ['CHECK', '#FFB020'],
  };
  assert.deepEqual(await texts(page, '.check-title'), rows.map((row) => row.title));
  assert.deepEqual(await texts(page, '.check-detail'), rows.map((row) => row.detail));
  assert.deepEqual(await texts(page, '.check-action'), ['Edit custom relay', 'Refresh runtime', 'Review update']);
  for (const [i, row] of rows.entries()) {
    const [badge, hex] = expected[row.status];
    const selector = `.check-row >> nth=${i}`;
    assert.equal(await page.locator(selector).locator('.check-badge').innerText(), badge, row.id);
    assertColour(await page.locator(selector).locator('.check-dot').evaluate((el) => getComputedStyle(el).backgroundColor), hex, row.id);
    assertColour(await page.locator(selector).evaluate((el) => getComputedStyle(el).borderTopColor), `${hex}35`, row.id);
  }
  assert.deepEqual(await texts(page, '.section-heading'), ['配置检查', '运行组件状态']);
  await page.close();
});

test('the runtime box names versions and hashes, with placeholders for what is missing', async () => {
  const cases = [
    {
      runtime: SNAPSHOT.runtime,
      rows: ['可刷新', '2.1.0 / 0123456789ab', '2.0.0 / abc123', 'fedcba987654', 'short'],
    },
    {
      runtime: { ...SNAPSHOT.runtime, bundled_manifest: null, runtime_manifest: null, runtime_current: false, refresh_deferred: true },
      rows: ['需要重启', '未知 / 无哈希', '缺失 / 无哈希', '无哈希', '无哈希'],
    },
    {
      runtime: { ...SNAPSHOT.runtime, runtime_current: true, runtime_manifest: manifest(null, '', '') },
      rows: ['当前版本', '2.1.0 / 0123456789ab', '缺失 / 无哈希', 'fedcba987654', '无哈希'],
    },
  ];
  const page = await openPage();
  for (const { runtime, rows } of cases) {
    await answer(page, 'get_diagnostics', { result: { ...SNAPSHOT, runtime } });
    await button(page, '诊断').click();
    await eventually(async () => assert.deepEqual(await texts(page, '.runtime-box .info-value'), rows));
    assert.deepEqual(await texts(page, '.runtime-box .info-label'), ['运行时', 'Bridge 组件', 'Bridge 运行时', 'Relay 组件', 'Relay 运行时']);
  }
  await page.close();
});

test('advanced details open on demand and show absent values as empty', async () => {
  const snapshot = { ...SNAPSHOT, debug: { ...SNAPSHOT.debug, node_version: undefined } };
  delete snapshot.debug.node_version;
  const page = await openPage({ replies: { get_diagnostics: { result: snapshot } } });
  await openDiagnostics(page);
  assert.equal(await page.locator('.advanced-rows').isVisible(), false);
  await page.getByText('高级详情', { exact: true }).click();
  assert.deepEqual(await texts(page, '.advanced-rows .info-label'), ['CWD', 'Repo root', 'Node.js', 'Relay dir', 'Bridge dir', 'Config', 'Generated']);
  assert.deepEqual(await texts(page, '.advanced-rows .info-value'), [
    '/',
    SNAPSHOT.debug.repo_root,
    '',
    SNAPSHOT.debug.relay_dir,
    SNAPSHOT.debug.bridge_dir,
    SNAPSHOT.debug.config_path,
    SNAPSHOT.generated_at,
  ]);
  await page.close();
});

test('the subtitle and the 刷新 button follow the loading state', async () => {
  const page = await openPage({ replies: { get_diagnostics: { result: { ...SNAPSHOT, summary: '' } } } });
  await openDiagnostics(page);
  assert.equal(await text(page, '.diagnostics-summary'), '运行检查以查看本机配置。');
  await answer(page, 'get_diagnostics', { hold: true });
  await button(page, '刷新').click();
  assert.equal(await text(page, '.diagnostics-summary'), '检查配置中...');
  assert.equal(await button(page, '检查中...').isDisabled(), true);
  // The tab is never disabled and starts a second load.
  await button(page, '诊断').click();
  assert.equal(await callCount(page, 'get_diagnostics'), 3);
  await settle(page, 'get_diagnostics', { result: SNAPSHOT });
  await eventually(async () => assert.equal(await text(page, '.diagnostics-summary'), SNAPSHOT.summary));
  assert.equal(await button(page, '刷新').isDisabled(), false);
  await page.close();
});

test('actions run their step and reload the snapshot; failures report with their prefix', async () => {
  const cases = [
    { label: 'Refresh runtime', replies: {}, calls: ['refresh_bundled_runtime', 'get_diagnostics'], view: '诊断' },
    {
      label: 'Refresh runtime',
      replies: { refresh_bundled_runtime: { error: 'copy failed: disk full' } },
      calls: ['refresh_bundled_runtime'],
      view: '诊断',
      banner: 'Action failed: copy failed: disk full',
    },
    { label: 'Review update', replies: {}, calls: ['check_for_update', 'get_diagnostics'], view: '诊断' },
    {
      label: 'Review update',
      replies: { check_for_update: { error: 'offline' } },
      calls: ['check_for_update', 'get_diagnostics'],
      view: '诊断',
      banner: 'Update check failed: offline',
    },
    {
      label: 'Refresh runtime',
      replies: { get_diagnostics: { error: 'poisoned lock: another task failed inside' } },
      calls: ['refresh_bundled_runtime', 'get_diagnostics'],
      view: '诊断',
      banner: 'Diagnostics refresh failed: poisoned lock: another task failed inside',
    },
    { label: 'Edit custom relay', replies: { get_config: { hold: true } }, calls: ['get_config'], view: '设置' },
  ];
  const page = await openPage({ replies: { get_diagnostics: { result: SNAPSHOT } } });
  await openDiagnostics(page);
  const working = { refresh_bundled_runtime: { result: null }, check_for_update: { result: null }, get_diagnostics: { result: SNAPSHOT } };
  for (const { label, replies, calls, view, banner } of cases) {
    for (const [command, reply] of Object.entries({ ...working, ...replies })) await answer(page, command, reply);
    const before = (await commands(page)).length;
    await button(page, label).click();
    await eventually(async () => assert.deepEqual((await commands(page)).slice(before), calls, label));
    assert.equal(await text(page, '.tab.active'), view, label);
    if (banner) await eventually(async () => assert.equal(await text(page, '.error-banner'), banner, label));
    else assert.equal(await page.locator('.error-banner').count(), 0, label);
    // Let the banner clear before the next case.
    await page.tick(10000);
  }
  await page.close();
});

test('an action of an unknown kind only reloads the snapshot', async () => {
  const snapshot = {
    ...SNAPSHOT,
    checks: [{ id: 'x', title: 'X', status: 'warn', detail: 'd', action: { kind: 'openDocs', label: 'Docs', value: null } }],
  };
  const page = await openPage({ replies: { get_diagnostics: { result: snapshot } } });
  await openDiagnostics(page);
  const updated = { ...snapshot, summary: 'Remote Relay setup looks ready.' };
  await answer(page, 'get_diagnostics', { result: updated });
  const before = (await commands(page)).length;
  await button(page, 'Docs').click();
  await eventually(async () => assert.equal(await text(page, '.diagnostics-summary'), updated.summary));
  assert.deepEqual((await commands(page)).slice(before), ['get_diagnostics']);
  assertColour(await colour(page, '.checks .check-action', 'backgroundColor'), '#FFB020');
  await page.close();
});

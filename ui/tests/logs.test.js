import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answer,
  assertColour,
  button,
  colour,
  commands,
  emit,
  eventually,
  openPage,
  settle,
  text,
  texts,
} from './harness.js';

const line = (n, fields = {}) => ({ timestamp: '12:00:01', source: 'app', level: 'info', message: `line ${n}`, ...fields });

async function emitLines(page, lines) {
  await page.fake((fake, all) => all.forEach((entry) => fake.emit('log-entry', entry)), lines);
}

async function openLogs(page) {
  await button(page, '日志').click();
  await page.locator('.logs').waitFor();
}

test('an empty log shows its count and hint, and copying all writes an empty text', async () => {
  const page = await openPage();
  await openLogs(page);
  assert.equal(await text(page, '.logs-count'), '日志（0 行）');
  assert.equal(await text(page, '.logs-empty'), '暂无日志。');
  await button(page, '全部复制').click();
  assert.deepEqual(await page.fake((fake) => fake.copied), ['']);
  await page.close();
});

test('the log keeps the newest 500 lines, oldest first', async () => {
  const page = await openPage();
  await emitLines(page, Array.from({ length: 501 }, (_, i) => line(i + 1)));
  await openLogs(page);
  assert.equal(await text(page, '.logs-count'), '日志（500 行）');
  const messages = await texts(page, '.log-message');
  assert.equal(messages.length, 500);
  assert.equal(messages[0], 'line 2');
  assert.equal(messages.at(-1), 'line 501');
  await page.close();
});

test('the host log written before the page listened is shown first, oldest first, then new lines follow', async () => {
  const earlier = [line(1, { source: 'bridge' }), line(2, { level: 'warning' }), line(3, { message: 'Runtime refreshed' })];
  const page = await openPage({ replies: { get_logs: { result: earlier } } });
  await emitLines(page, [line(4)]);
  await openLogs(page);
  await eventually(async () => assert.equal(await text(page, '.logs-count'), '日志（4 行）'));
  assert.deepEqual(await texts(page, '.log-message'), ['line 1', 'line 2', 'Runtime refreshed', 'line 4']);
  assert.deepEqual(await texts(page, '.log-source'), ['bridge', 'app', 'app', 'app']);
  await page.close();
});

test('lines arriving while the host log is fetched follow it, without the ones it already holds', async () => {
  const cases = [
    { label: 'the last fetched lines arrive again', fetched: [1, 2, 3], arriving: [2, 3, 4], shown: [1, 2, 3, 4] },
    { label: 'only new lines arrive', fetched: [1, 2, 3], arriving: [4, 5], shown: [1, 2, 3, 4, 5] },
    { label: 'an older line is repeated', fetched: [1, 2, 3], arriving: [1, 4], shown: [1, 2, 3, 1, 4] },
    { label: 'the host log is empty', fetched: [], arriving: [1, 2], shown: [1, 2] },
    { label: 'every line arrives again', fetched: [1, 2], arriving: [1, 2], shown: [1, 2] },
  ];
  for (const { label, fetched, arriving, shown } of cases) {
    const page = await openPage({ replies: { get_logs: { hold: true } } });
    await openLogs(page);
    await emitLines(page, arriving.map((n) => line(n)));
    assert.equal(await text(page, '.logs-count'), '日志（0 行）', label);
    await settle(page, 'get_logs', { result: fetched.map((n) => line(n)) });
    await eventually(async () => assert.equal(await text(page, '.logs-count'), `日志（${shown.length} 行）`, label));
    assert.deepEqual(await texts(page, '.log-message'), shown.map((n) => `line ${n}`), label);
    await emitLines(page, [line('after')]);
    await eventually(async () => assert.equal((await texts(page, '.log-message')).at(-1), 'line after', label));
    await page.close();
  }
});

test('a line differing from the fetched last line in any field is a new line', async () => {
  const last = line(1, { timestamp: '12:00:01', source: 'relay', level: 'info' });
  const cases = [[{}, 1], [{ timestamp: '12:00:02' }, 2], [{ source: 'bridge' }, 2], [{ level: 'error' }, 2], [{ message: 'line 1.' }, 2]];
  for (const [fields, count] of cases) {
    const page = await openPage({ replies: { get_logs: { hold: true } } });
    await emitLines(page, [{ ...last, ...fields }]);
    await settle(page, 'get_logs', { result: [last] });
    await openLogs(page);
    await eventually(async () => assert.equal(await text(page, '.logs-count'), `日志（${count} 行）`, JSON.stringify(fields)));
    await page.close();
  }
});

test('a line the page adds while the host log is fetched stays, after the fetched lines', async () => {
  const page = await openPage({ replies: { get_logs: { hold: true }, start_all: { error: 'relay unreachable' } } });
  await button(page, '启动全部服务').click();
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '错误'));
  await emitLines(page, [line(2)]);
  await settle(page, 'get_logs', { result: [line(1)] });
  await openLogs(page);
  await eventually(async () =>
    assert.deepEqual(await texts(page, '.log-message'), ['line 1', 'Start failed: relay unreachable', 'line 2']),
  );
  await page.close();
});

test('the fetched and the arriving lines together keep the newest 500', async () => {
  const cases = [
    { fetched: 600, arriving: 0, first: 'line 101', last: 'line 600' },
    { fetched: 498, arriving: 5, first: 'line 4', last: 'line 503' },
  ];
  for (const { fetched, arriving, first, last } of cases) {
    const page = await openPage({ replies: { get_logs: { hold: true } } });
    await emitLines(page, Array.from({ length: arriving }, (_, i) => line(fetched + i + 1)));
    await settle(page, 'get_logs', { result: Array.from({ length: fetched }, (_, i) => line(i + 1)) });
    await openLogs(page);
    await eventually(async () => assert.equal(await text(page, '.logs-count'), '日志（500 行）'));
    const messages = await texts(page, '.log-message');
    assert.deepEqual([messages[0], messages.at(-1)], [first, last]);
    await page.close();
  }
});

test('when the host log cannot be fetched the page shows the lines that arrived, in order, and follows new ones', async () => {
  const page = await openPage({ replies: { get_logs: { hold: true } } });
  await emitLines(page, [line(1), line(2)]);
  await settle(page, 'get_logs', { error: 'poisoned lock: another task failed inside' });
  await emitLines(page, [line(3)]);
  await openLogs(page);
  await eventually(async () => assert.deepEqual(await texts(page, '.log-message'), ['line 1', 'line 2', 'line 3']));
  assert.equal(await page.locator('.error-banner').count(), 0);
  await page.close();
});

test('rows colour the source and the message and hide the level', async () => {
  const cases = [
    ['relay', 'warning', '#4F8CFF', '#FFB020'],
    ['bridge', 'error', '#35C759', '#FF5C5C'],
    ['app', 'info', '#9AA4B2', '#F4F7FA'],
    ['app', 'debug', '#9AA4B2', '#9AA4B2'],
    ['daemon', 'verbose', '#9AA4B2', '#F4F7FA'],
  ];
  const page = await openPage();
  await emitLines(page, cases.map(([source, level], i) => line(i, { source, level })));
  await openLogs(page);
  for (const [i, [source, level, sourceColour, messageColour]] of cases.entries()) {
    const row = `.log-row:nth-child(${i + 1})`;
    assert.deepEqual(await texts(page, `${row} > span`), ['12:00:01', source, `line ${i}`]);
    assertColour(await colour(page, `${row} .log-source`), sourceColour, `${source} source`);
    assertColour(await colour(page, `${row} .log-message`), messageColour, `${level} message`);
    assert.equal(await page.locator(row).getAttribute('title'), '点击复制');
  }
  await page.close();
});

test('a click copies one line; 全部复制 copies every line joined by line feeds', async () => {
  const page = await openPage();
  const lines = [line(1, { source: 'bridge', message: 'Bridge started' }), line(2, { timestamp: '12:00:02', level: 'error', message: 'oops' })];
  await emitLines(page, lines);
  await openLogs(page);
  await page.locator('.log-row').first().click();
  await button(page, '全部复制').click();
  assert.deepEqual(await page.fake((fake) => fake.copied), [
    '12:00:01 [bridge] info: Bridge started',
    '12:00:01 [bridge] info: Bridge started\n12:00:02 [app] error: oops',
  ]);
  await page.close();
});

test('清空 empties the lines only when the host cleared its log', async () => {
  for (const [reply, remaining] of [[{ result: null }, 0], [{ error: 'poisoned lock: another task failed inside' }, 2]]) {
    const page = await openPage();
    await answer(page, 'clear_logs', reply);
    await emitLines(page, [line(1), line(2)]);
    await openLogs(page);
    await button(page, '清空').click();
    await eventually(async () => assert.equal(await text(page, '.logs-count'), `日志（${remaining} 行）`));
    assert.equal(await page.locator('.error-banner').count(), 0);
    await page.close();
  }
});

test('show-logs brings the window forward on the logs view, whatever the view was', async () => {
  for (const [failWindow, from] of [[false, '设置'], [true, '首页']]) {
    const page = await openPage({ failWindow });
    await emitLines(page, [line(1), line(2)]);
    await button(page, from).click();
    const before = (await commands(page)).length;
    await emit(page, 'show-logs');
    await eventually(async () => assert.equal(await text(page, '.tab.active'), '日志'));
    assert.deepEqual(await texts(page, '.log-message'), ['line 1', 'line 2']);
    await page.tick(100);
    assert.deepEqual((await commands(page)).slice(before), ['window.show', 'window.focus']);
    assert.equal(await page.locator('.error-banner').count(), 0);
    await page.close();
  }
});

test('返回 goes back to the dashboard', async () => {
  const page = await openPage();
  await openLogs(page);
  await button(page, '返回').click();
  assert.equal(await text(page, '.tab.active'), '首页');
  assert.equal(await page.locator('.logs').count(), 0);
  await page.close();
});

test('the view follows new lines but opening it does not scroll', async () => {
  const page = await openPage();
  const area = page.locator('.logs-area');
  const position = () => area.evaluate((el) => ({ top: el.scrollTop, bottom: el.scrollHeight - el.clientHeight }));

  await emitLines(page, Array.from({ length: 100 }, (_, i) => line(i)));
  await openLogs(page);
  const opened = await position();
  assert.ok(opened.bottom > 0, 'the lines overflow the area');
  assert.equal(opened.top, 0);

  await emit(page, 'log-entry', line('new'));
  await eventually(async () => {
    const { top, bottom } = await position();
    assert.ok(bottom - top <= 1, `scrolled to ${top} of ${bottom}`);
  });
  await page.close();
});

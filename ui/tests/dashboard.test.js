import { test } from 'node:test';
import assert from 'node:assert/strict';
import QRCode from 'qrcode';
import {
  RUNNING_STATUS,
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
  settle,
  text,
  texts,
} from './harness.js';

async function logMessages(page) {
  await button(page, '日志').click();
  const messages = await texts(page, '.log-message');
  await button(page, '首页').click();
  return messages;
}

test('a failed start reports the host text in the banner and the log and offers start again', async () => {
  const page = await openPage({ replies: { start_all: { hold: true } } });
  await button(page, '启动全部服务').click();

  assert.equal(await text(page, '.pill-label'), '启动中...');
  assert.equal(await colour(page, '.pill-dot', 'animationName'), 'pulse');
  assert.equal(await colour(page, '.pill-dot', 'animationDuration'), '1s');
  assert.equal(await colour(page, '.pill-dot', 'animationIterationCount'), 'infinite');
  // "starting" offers the stop button; a refresh back to "stopped" while the
  // start runs shows the start button busy.
  assert.equal(await button(page, '停止全部服务').isDisabled(), false);
  await page.tick(3000);
  await eventually(async () => assert.equal(await button(page, '启动中...').isDisabled(), true));

  const hostText = 'relay URL must start with ws:// or wss://';
  await settle(page, 'start_all', { error: hostText });
  await eventually(async () => assert.equal(await text(page, '.error-banner'), `Start failed: ${hostText}`));
  assert.equal(await text(page, '.pill-label'), '错误');
  assert.equal(await button(page, '启动全部服务').isDisabled(), false);
  assert.ok(page.consoleLines.some((line) => line.type === 'error' && line.text === `[TidewharfHost] Start failed: ${hostText}`));
  assert.deepEqual(await logMessages(page), [`Start failed: ${hostText}`]);
  assertColour(await colour(page, '.error-banner'), '#FF5C5C');
  assertColour(await colour(page, '.error-banner', 'backgroundColor'), '#FF5C5C15');
  await page.close();
});

test('each error report clears the banner 10000 ms after itself, whatever it shows then', async () => {
  const page = await openPage({ replies: { start_all: { error: 'first' } } });
  await button(page, '启动全部服务').click();
  await eventually(async () => assert.equal(await text(page, '.error-banner'), 'Start failed: first'));
  await page.tick(4000);
  await answer(page, 'start_all', { error: 'second' });
  await button(page, '启动全部服务').click();
  await eventually(async () => assert.equal(await text(page, '.error-banner'), 'Start failed: second'));

  await page.tick(5999);
  assert.equal(await text(page, '.error-banner'), 'Start failed: second');
  await page.tick(1);
  assert.equal(await page.locator('.error-banner').count(), 0);
  await page.close();
});

test('a successful start stays on starting until the next status refresh', async () => {
  const page = await openPage();
  await answer(page, 'get_status', { result: RUNNING_STATUS });
  await button(page, '启动全部服务').click();
  await eventually(async () => assert.ok((await commands(page)).includes('start_all')));
  assert.equal(await text(page, '.pill-label'), '启动中...');
  assert.equal(await page.locator('.pill-dot.pulsing').count(), 1);
  assert.equal(await page.locator('.error-banner').count(), 0);

  await page.tick(3000);
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '暂无连接'));
  assert.equal(await page.locator('.pill-dot.pulsing').count(), 0);
  await page.close();
});

test('a running bridge shows the address, the code and the QR toggle; stop clears QR and phone but not the code', async () => {
  const page = await openPage({ replies: { get_status: { result: { ...RUNNING_STATUS, phone_connected: true } } } });
  await eventually(async () => assert.equal(await text(page, '.code-box'), 'K7Q2M9'));
  assert.equal(await text(page, '.address-url'), RUNNING_STATUS.relay_url);
  assert.equal(await text(page, '.status-value'), '已连接');
  assert.deepEqual(await texts(page, '.link'), ['复制', '复制连接信息', '显示二维码']);
  assert.equal(await button(page, '重启 Bridge').isDisabled(), false);

  await button(page, '停止全部服务').click();
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '已停止'));
  assert.equal(await text(page, '.status-value'), '暂无连接');
  assert.equal(await text(page, '.code-box'), 'K7Q2M9');
  assert.deepEqual(await texts(page, '.links .link'), ['复制连接信息']);
  assert.ok((await commands(page)).includes('stop_all'));
  await page.close();
});

test('a failed stop only adds a log line', async () => {
  const page = await openPage({ replies: { get_status: { result: RUNNING_STATUS }, stop_all: { error: 'launchctl refused' } } });
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '暂无连接'));
  await button(page, '停止全部服务').click();
  await eventually(async () => assert.deepEqual(await logMessages(page), ['Stop failed: launchctl refused']));
  assert.equal(await text(page, '.pill-label'), '暂无连接');
  assert.equal(await page.locator('.error-banner').count(), 0);
  await page.close();
});

test('restart stops the bridge, waits 500 ms and starts it; a failure is logged and stops the sequence', async () => {
  const cases = [
    { fail: null, calls: ['stop_bridge', 'start_bridge'], log: [] },
    { fail: 'stop_bridge', calls: ['stop_bridge'], log: ['Restart bridge failed: not running'] },
    { fail: 'start_bridge', calls: ['stop_bridge', 'start_bridge'], log: ['Restart bridge failed: not running'] },
  ];
  for (const { fail, calls, log } of cases) {
    const replies = { get_status: { result: RUNNING_STATUS } };
    if (fail) replies[fail] = { error: 'not running' };
    const page = await openPage({ replies });
    await eventually(async () => assert.equal(await button(page, '重启 Bridge').isDisabled(), false));
    const bridgeCalls = async () => (await commands(page)).filter((name) => name.endsWith('_bridge'));

    await button(page, '重启 Bridge').click();
    await page.tick(499);
    assert.deepEqual(await bridgeCalls(), ['stop_bridge'], String(fail));
    await page.tick(1);
    await eventually(async () => assert.deepEqual(await bridgeCalls(), calls, String(fail)));
    await eventually(async () => assert.deepEqual(await logMessages(page), log, String(fail)));
    assert.equal(await page.locator('.error-banner').count(), 0);
    assert.equal(await text(page, '.pill-label'), '暂无连接');
    await page.close();
  }
});

test('status-changed updates the cards and the address at once, the code, QR and phone only at the next refresh', async () => {
  const page = await openPage({ replies: { get_status: { result: { ...RUNNING_STATUS, phone_connected: true } } } });
  await eventually(async () => assert.equal(await text(page, '.code-box'), 'K7Q2M9'));

  await emit(page, 'status-changed', { ...STOPPED_STATUS, relay: 'stopped' });
  await eventually(async () => assert.deepEqual(await texts(page, '.status-text'), ['已停止', '已停止']));
  assert.equal(await page.locator('.address-card').count(), 0);
  assert.equal(await text(page, '.pill-label'), '已停止');
  assert.equal(await text(page, '.code-box'), 'K7Q2M9');
  assert.equal(await text(page, '.status-value'), '已连接');
  assert.deepEqual(await texts(page, '.links .link'), ['复制连接信息', '显示二维码']);

  // Only the fields present are merged; an empty state word leaves the pill alone.
  await emit(page, 'status-changed', { state: '', relay: 'connected' });
  await eventually(async () => assert.deepEqual(await texts(page, '.status-text'), ['已连接', '已停止']));
  assert.equal(await text(page, '.pill-label'), '已停止');

  await answer(page, 'get_status', { result: STOPPED_STATUS });
  await page.tick(3000);
  await eventually(async () => assert.equal(await page.locator('.code-box').count(), 0));
  assert.equal(await text(page, '.status-value'), '暂无连接');
  assert.equal(await text(page, '.hint'), '启动 Bridge 以生成连接信息。');
  await page.close();
});

test('the hint depends on whether the bridge runs', async () => {
  const cases = [
    ['running', '暂无连接信息，Bridge 会自动刷新。'],
    ['stopped', '启动 Bridge 以生成连接信息。'],
    ['starting', '启动 Bridge 以生成连接信息。'],
  ];
  const page = await openPage();
  for (const [bridge, hint] of cases) {
    await answer(page, 'get_status', { result: { ...STOPPED_STATUS, bridge } });
    await page.tick(3000);
    await eventually(async () => assert.equal(await text(page, '.hint'), hint, bridge));
  }
  await page.close();
});

// Reads the dark and light modules back out of the shown image by sampling
// the centre of each module.
async function modulesInImage(page, size, margin) {
  return page.locator('img.qr').evaluate((img, { size, margin }) => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const step = img.naturalWidth / (size + 2 * margin);
    const rows = [];
    for (let row = 0; row < size; row++) {
      let bits = '';
      for (let col = 0; col < size; col++) {
        const x = Math.floor((margin + col + 0.5) * step);
        const y = Math.floor((margin + row + 0.5) * step);
        bits += context.getImageData(x, y, 1, 1).data[0] < 128 ? '1' : '0';
      }
      rows.push(bits);
    }
    return { width: img.naturalWidth, height: img.naturalHeight, rows };
  }, { size, margin });
}

test('the QR library is fetched with the first code to draw, once, not with the page', async () => {
  const page = await openPage();
  await eventually(async () => assert.ok((await commands(page)).includes('get_status')));
  await page.tick(3000);
  assert.deepEqual(page.requested.filter((path) => path.endsWith('.js')), ['/app.js']);

  await answer(page, 'get_status', { result: RUNNING_STATUS });
  await page.tick(3000);
  await button(page, '显示二维码').click();
  await page.locator('img.qr').waitFor();
  assert.deepEqual(page.requested.filter((path) => path.endsWith('.js')), ['/app.js', '/qr.js']);
  const first = await page.locator('img.qr').getAttribute('src');

  const other = '{"code":"P3X8L2","expiresAt":1900000000000,"relay":"wss://relay.example.net/relay"}';
  await answer(page, 'get_status', { result: { ...RUNNING_STATUS, pairing_payload: other, pairing_code: 'P3X8L2' } });
  await page.tick(3000);
  await eventually(async () => assert.equal(await text(page, '.code-box'), 'P3X8L2'));
  await eventually(async () => {
    const src = await page.locator('img.qr').getAttribute('src');
    assert.ok(src.startsWith('data:image/png') && src !== first);
  });
  assert.deepEqual(page.requested.filter((path) => path.endsWith('.js')), ['/app.js', '/qr.js']);
  await assertNoProblems(page);
  await page.close();
});

test('the QR toggle shows the payload as a 180 x 180 image and keeps its choice while the payload comes and goes', async () => {
  const page = await openPage({ replies: { get_status: { result: RUNNING_STATUS } } });
  await eventually(async () => assert.equal(await text(page, '.links .link:last-child'), '显示二维码'));
  assert.equal(await page.locator('img.qr').count(), 0);

  await button(page, '显示二维码').click();
  const image = page.locator('img.qr');
  assert.equal(await image.getAttribute('alt'), '手机扫码连接');
  const box = await image.boundingBox();
  assert.deepEqual([box.width, box.height], [180, 180]);
  assertColour(await colour(page, 'img.qr', 'backgroundColor'), '#FFFFFF');
  assert.equal(await text(page, '.links .link:last-child'), '收起二维码');

  const expected = QRCode.create(RUNNING_STATUS.pairing_payload, { errorCorrectionLevel: 'M' }).modules;
  const shown = await modulesInImage(page, expected.size, 1);
  // The encoder draws width / modules per module and floors the total, so a
  // 360 px request can come out one pixel short.
  assert.equal(shown.width, shown.height);
  assert.ok(shown.width >= 359 && shown.width <= 360, `image width ${shown.width}`);
  const want = [];
  for (let row = 0; row < expected.size; row++) {
    want.push(Array.from({ length: expected.size }, (_, col) => (expected.get(row, col) ? '1' : '0')).join(''));
  }
  assert.deepEqual(shown.rows, want);

  await answer(page, 'get_status', { result: { ...RUNNING_STATUS, pairing_payload: null, pairing_code: null } });
  await page.tick(3000);
  await eventually(async () => assert.equal(await page.locator('img.qr').count(), 0));
  assert.deepEqual(await texts(page, '.links .link'), []);

  await answer(page, 'get_status', { result: RUNNING_STATUS });
  await page.tick(3000);
  await eventually(async () => assert.equal(await page.locator('img.qr').count(), 1));
  assert.equal(await text(page, '.links .link:last-child'), '收起二维码');
  await button(page, '收起二维码').click();
  assert.equal(await page.locator('img.qr').count(), 0);
  await assertNoProblems(page);
  await page.close();
});

test('show-qr brings the window forward on the dashboard and refreshes, without opening the QR image', async () => {
  for (const failWindow of [false, true]) {
    const page = await openPage({ failWindow });
    await button(page, '日志').click();
    await answer(page, 'get_status', { result: RUNNING_STATUS });
    const before = (await commands(page)).length;
    await emit(page, 'show-qr');
    await eventually(async () => assert.equal(await text(page, '.code-box'), 'K7Q2M9'));
    assert.deepEqual((await commands(page)).slice(before), ['window.show', 'window.focus', 'get_status']);
    assert.equal(await page.locator('img.qr').count(), 0);
    assert.equal(await text(page, '.tab.active'), '首页');
    await page.close();
  }
});

test('copy buttons write the address and the code to the clipboard; a clipboard failure is not reported', async () => {
  for (const failClipboard of [false, true]) {
    const page = await openPage({ failClipboard, replies: { get_status: { result: RUNNING_STATUS } } });
    await eventually(async () => assert.equal(await text(page, '.code-box'), 'K7Q2M9'));
    await button(page, '复制').click();
    await button(page, '复制连接信息').click();
    const copied = await page.fake((fake) => fake.copied);
    assert.deepEqual(copied, failClipboard ? [] : [RUNNING_STATUS.relay_url, 'K7Q2M9']);
    assert.equal(await page.locator('.error-banner').count(), 0);
    await assertNoProblems(page);
    await page.close();
  }
});

test('bridge-state-changed refreshes the status at once, as the poll does, and the poll keeps its pace', async () => {
  const page = await openPage();
  const polls = () => callCount(page, 'get_status');
  assert.equal(await polls(), 1);

  await answer(page, 'get_status', { result: { ...RUNNING_STATUS, state: 'connected', phone_connected: true } });
  await emit(page, 'bridge-state-changed');
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '已连接'));
  assert.equal(await polls(), 2);
  assert.equal(await text(page, '.status-value'), '已连接');
  assert.equal(await text(page, '.code-box'), RUNNING_STATUS.pairing_code);

  // No clock moved: the refresh came from the event alone. The poll still
  // runs 3000 ms after its last turn, not after the event.
  await page.tick(2999);
  assert.equal(await polls(), 2);
  await page.tick(1);
  assert.equal(await polls(), 3);
  await page.close();
});

test('overlapping refreshes from the event and the poll: the later answer wins', async () => {
  const page = await openPage({ replies: { get_status: { hold: true } } });
  await page.tick(3000);
  await emit(page, 'bridge-state-changed');
  await eventually(async () =>
    assert.equal(await callCount(page, 'get_status'), 3));
  await settle(page, 'get_status', { result: RUNNING_STATUS });
  await settle(page, 'get_status', { result: RUNNING_STATUS });
  await settle(page, 'get_status', { result: { ...RUNNING_STATUS, state: 'connected', phone_connected: true } });
  await eventually(async () => assert.equal(await text(page, '.pill-label'), '已连接'));
  await page.close();
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RUNNING_STATUS, assertColour, button, eventually, openPage, text } from './harness.js';

// [selector, computed property, expected]; colours as #RRGGBB or #RRGGBBAA.
const DASHBOARD = [
  ['body', 'backgroundColor', '#0B0D10'],
  ['body', 'fontSize', '13px'],
  ['body', 'lineHeight', '19.5px'],
  ['body', 'overflow', 'hidden'],
  ['body', 'fontFamily', '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif'],
  ['.app', 'padding', '12px 14px 10px'],
  ['.app', 'rowGap', '10px'],
  ['.title', 'fontSize', '15px'],
  ['.title', 'fontWeight', '700'],
  ['.title', 'letterSpacing', '-0.3px'],
  ['.title', 'color', '#F4F7FA'],
  ['.subtitle', 'fontSize', '10px'],
  ['.pill', 'padding', '3px 8px'],
  ['.pill', 'borderRadius', '5px'],
  ['.pill-dot', 'width', '6px'],
  ['.update-banner', 'backgroundColor', '#4F8CFF15'],
  ['.update-banner', 'borderTopColor', '#4F8CFF35'],
  ['.update-version', 'color', '#9AA4B2'],
  ['.update-button', 'backgroundColor', '#4F8CFF'],
  ['.update-button', 'color', '#FFFFFF'],
  ['.content', 'overflowY', 'auto'],
  ['.content', 'overflowX', 'hidden'],
  ['.content', 'paddingRight', '2px'],
  ['.status-card', 'padding', '9px 11px'],
  ['.status-card', 'borderRadius', '7px'],
  ['.status-card', 'backgroundColor', '#15181D'],
  ['.status-card', 'borderTopColor', '#2A2F38'],
  ['.status-dot', 'width', '5px'],
  ['.status-value', 'fontFamily', 'monospace'],
  ['.address-url', 'fontFamily', 'ui-monospace, Consolas, monospace'],
  ['.address-row', 'backgroundColor', '#0B0D10'],
  ['.code-box', 'fontSize', '20px'],
  ['.code-box', 'letterSpacing', '2px'],
  ['.code-box', 'padding', '6px 14px'],
  ['.link', 'color', '#4F8CFF'],
  ['.link', 'fontSize', '11px'],
  ['.action-row .action.tone-red', 'color', '#FF5C5C'],
  ['.action-row .action.tone-red', 'backgroundColor', '#FF5C5C15'],
  ['.action-row .action.tone-red', 'borderTopColor', '#FF5C5C30'],
  ['.action-row .action.tone-red', 'padding', '7px'],
  ['.action-row .action.tone-red', 'borderRadius', '5px'],
  ['.tabbar', 'padding', '2px'],
  ['.tab.active', 'backgroundColor', '#1C2027'],
  ['.tab.active', 'color', '#F4F7FA'],
  ['.tab:not(.active)', 'color', '#9AA4B2'],
];

test('dashboard elements carry the sizes and colours of the design', async () => {
  const page = await openPage({
    replies: {
      get_status: { result: RUNNING_STATUS },
      check_for_update: { result: { version: '0.4.0', current_version: '0.3.0', date: null, body: null } },
    },
  });
  await eventually(async () => assert.equal(await text(page, '.code-box'), 'K7Q2M9'));
  await page.locator('.update-banner').waitFor();
  for (const [selector, property, expected] of DASHBOARD) {
    const actual = await page.locator(selector).first().evaluate((el, name) => getComputedStyle(el)[name], property);
    if (expected.startsWith('#')) assertColour(actual, expected, `${selector} ${property}: ${actual}`);
    else assert.equal(actual, expected, `${selector} ${property}`);
  }
  const tabs = await page.locator('.tab').evaluateAll((all) => all.map((tab) => tab.getBoundingClientRect().width));
  assert.equal(new Set(tabs).size, 1, `tabs of equal width: ${tabs}`);
  const enabled = await button(page, '重启 Bridge').evaluate((el) => getComputedStyle(el).opacity);
  assert.equal(enabled, '1');
  await page.close();
});

test('a disabled action button is greyed out', async () => {
  const page = await openPage({ marker: false });
  const restart = button(page, '重启 Bridge');
  const style = await restart.evaluate((el) => {
    const css = getComputedStyle(el);
    return { color: css.color, background: css.backgroundColor, border: css.borderTopColor, opacity: css.opacity, cursor: css.cursor };
  });
  assertColour(style.color, '#9AA4B2');
  assertColour(style.background, '#15181D');
  assertColour(style.border, '#2A2F38');
  assert.equal(style.opacity, '0.5');
  assert.equal(style.cursor, 'default');
  await page.close();
});

// How host words become what the page shows: texts and colour tones.
// Lookups go through Maps so that a word such as "constructor" from the host
// is never mistaken for an object property.

const GREY = 'grey';

const PILL = new Map([
  ['stopped', ['已停止', GREY]],
  ['starting', ['启动中...', 'amber']],
  ['remote_placeholder_ready', ['等待连接', 'amber']],
  ['waiting_for_connection', ['暂无连接', 'blue']],
  ['waiting_for_pairing', ['暂无连接', 'blue']],
  ['connected', ['已连接', 'green']],
  ['warning', ['警告', 'amber']],
  ['error', ['错误', 'red']],
]);

const COMPONENT = new Map([
  ['running', ['运行中', 'green']],
  ['connected', ['已连接', 'green']],
  ['external', ['已配置', 'blue']],
  ['starting', ['启动中', 'amber']],
  ['stopped', ['已停止', GREY]],
  ['error', ['错误', 'red']],
  ['unknown', ['未知', GREY]],
]);

const CHECK = new Map([
  ['pass', ['OK', 'green']],
  ['fail', ['Fix', 'red']],
]);

/** Label and tone of the header pill for an overall state word. */
export function pillFor(word) {
  return PILL.get(word) ?? [word, GREY];
}

/** Text and tone of a component word on a status card. */
export function componentWord(word) {
  return COMPONENT.get(word) ?? [word, GREY];
}

/** Badge and tone of a diagnostics status word; anything unknown needs a look. */
export function checkBadge(status) {
  return CHECK.get(status) ?? ['Check', 'amber'];
}

/** The start button is offered only in these states; every other word offers stop. */
export function offersStart(overallState) {
  return overallState === 'stopped' || overallState === 'error';
}

const KNOWN_SOURCES = new Set(['relay', 'bridge']);
const KNOWN_LEVELS = new Set(['error', 'warning', 'debug']);

/** CSS classes colouring a log row's source and message. */
export function logClasses(line) {
  return {
    source: KNOWN_SOURCES.has(line.source) ? `log-source source-${line.source}` : 'log-source',
    message: KNOWN_LEVELS.has(line.level) ? `log-message level-${line.level}` : 'log-message',
  };
}

/** A log line as the clipboard receives it. */
export function logLineText(line) {
  return `${line.timestamp} [${line.source}] ${line.level}: ${line.message}`;
}

export function logText(lines) {
  return lines.map(logLineText).join('\n');
}

const HASH_LENGTH = 12;

function shortHash(component) {
  const hash = component?.hash;
  return hash ? hash.slice(0, HASH_LENGTH) : '无哈希';
}

function bridgeComponent(manifest, missing) {
  const version = manifest?.bridge?.package?.version;
  return `${version || missing} / ${shortHash(manifest?.bridge)}`;
}

/** The five label/value rows of the diagnostics runtime box. */
export function runtimeRows(runtime) {
  const bundled = runtime?.bundled_manifest;
  const current = runtime?.runtime_manifest;
  let state = '可刷新';
  if (runtime?.runtime_current) state = '当前版本';
  else if (runtime?.refresh_deferred) state = '需要重启';
  return [
    ['运行时', state],
    ['Bridge 组件', bridgeComponent(bundled, '未知')],
    ['Bridge 运行时', bridgeComponent(current, '缺失')],
    ['Relay 组件', shortHash(bundled?.relay)],
    ['Relay 运行时', shortHash(current?.relay)],
  ];
}

/** The rows of the diagnostics "高级详情" block. */
export function advancedRows(snapshot) {
  const debug = snapshot.debug ?? {};
  return [
    ['CWD', debug.cwd],
    ['Repo root', debug.repo_root],
    ['Node.js', debug.node_version],
    ['Relay dir', debug.relay_dir],
    ['Bridge dir', debug.bridge_dir],
    ['Config', debug.config_path],
    ['Generated', snapshot.generated_at],
  ].map(([label, value]) => [label, value ?? '']);
}

/** The install buttons' text while an install runs: with the download's percentage while it is known. */
export function installingLabel(percent) {
  return percent === null ? '安装中...' : `安装中... ${percent}%`;
}

import { ActionButton, CheckRow, InfoRow } from '../components.jsx';
import { advancedRows, runtimeRows } from '../words.js';

function Snapshot({ snapshot, page }) {
  const rows = (items) =>
    (items ?? []).map((item) => (
      <CheckRow
        key={item.id}
        title={item.title}
        status={item.status}
        detail={item.detail}
        action={item.action}
        onAction={page.runDiagnosticAction}
      />
    ));
  return (
    <>
      <div class="presets">{rows(snapshot.presets)}</div>
      <h3 class="section-heading">配置检查</h3>
      <div class="checks">{rows(snapshot.checks)}</div>
      <h3 class="section-heading runtime-heading">运行组件状态</h3>
      <div class="runtime-box">
        {runtimeRows(snapshot.runtime).map(([label, value]) => (
          <InfoRow key={label} label={label} value={value} />
        ))}
      </div>
      <details class="advanced">
        <summary>高级详情</summary>
        <div class="advanced-rows">
          {advancedRows(snapshot).map(([label, value]) => (
            <InfoRow key={label} label={label} value={value} />
          ))}
        </div>
      </details>
    </>
  );
}

export function Diagnostics({ state, page }) {
  const { diagnostics: snapshot, diagnosticsLoading: loading } = state;
  let summary = '运行检查以查看本机配置。';
  if (snapshot?.summary) summary = snapshot.summary;
  else if (loading) summary = '检查配置中...';
  return (
    <section class="card diagnostics fill-scroll">
      <div class="diagnostics-header">
        <div>
          <h2 class="view-title">诊断</h2>
          <div class="diagnostics-summary">{summary}</div>
        </div>
        <ActionButton
          label={loading ? '检查中...' : '刷新'}
          tone="blue"
          compact
          disabled={loading || !state.ready}
          onClick={page.openDiagnostics}
        />
      </div>
      {snapshot && <Snapshot snapshot={snapshot} page={page} />}
    </section>
  );
}

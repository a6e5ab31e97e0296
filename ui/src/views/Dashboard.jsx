import { ActionButton, LinkButton, StatusCard } from '../components.jsx';
import { offersStart } from '../words.js';

function AddressCard({ url, page }) {
  return (
    <section class="card address-card">
      <div class="card-heading">连接地址</div>
      <div class="address-row">
        <span class="address-url">{url}</span>
        <LinkButton label="复制" onClick={page.copyRelayUrl} />
      </div>
    </section>
  );
}

function ConnectionCard({ state, page }) {
  const { shownCode, qrImage, qrVisible } = state;
  let hint = '启动 Bridge 以生成连接信息。';
  if (state.status.bridge === 'running') hint = '暂无连接信息，Bridge 会自动刷新。';
  return (
    <section class="card connection-card">
      <div class="connection-info">
        <div class="card-heading">连接信息</div>
        {shownCode ? <div class="code-box">{shownCode}</div> : <div class="hint">{hint}</div>}
        {/* An empty row would still take a gap in the column. */}
        {(shownCode || qrImage) && (
          <div class="links">
            {shownCode && <LinkButton label="复制连接信息" onClick={page.copyCode} />}
            {qrImage && <LinkButton label={qrVisible ? '收起二维码' : '显示二维码'} onClick={page.toggleQr} />}
          </div>
        )}
      </div>
      {qrImage && qrVisible && <img class="qr" src={qrImage} alt="手机扫码连接" width="180" height="180" />}
    </section>
  );
}

function ActionRow({ state, page }) {
  const { ready, startingAll } = state;
  return (
    <div class="action-row">
      {offersStart(state.overallState) ? (
        <ActionButton
          label={startingAll ? '启动中...' : '启动全部服务'}
          tone="green"
          disabled={startingAll || !ready}
          onClick={page.runStartAll}
        />
      ) : (
        <ActionButton label="停止全部服务" tone="red" disabled={!ready} onClick={page.runStopAll} />
      )}
      <ActionButton
        label="重启 Bridge"
        tone="blue"
        disabled={!(ready && state.status.bridge === 'running')}
        onClick={page.runRestartBridge}
      />
    </div>
  );
}

export function Dashboard({ state, page }) {
  const { status } = state;
  return (
    <>
      <div class="component-grid">
        <StatusCard label="Relay 服务" word={status.relay} />
        <StatusCard label="Bridge 服务" word={status.bridge} />
        <StatusCard label="手机" value={state.phoneConnected ? '已连接' : '暂无连接'} />
      </div>
      {status.relay_url && <AddressCard url={status.relay_url} page={page} />}
      <ConnectionCard state={state} page={page} />
      <ActionRow state={state} page={page} />
    </>
  );
}

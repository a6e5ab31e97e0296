import { ActionButton } from '../components.jsx';
import { installingLabel } from '../words.js';

const CHECKBOXES = [
  ['auto_restart', '进程崩溃后自动重启'],
  ['start_minimized', '启动后最小化到托盘'],
  ['launch_at_startup', '开机自动启动'],
  ['auto_start', '启动时自动启动服务'],
  ['auto_check_updates', '自动检查更新'],
];

function UpdateBox({ state, page }) {
  const { ready, updateInfo, updateState, downloadPercent } = state;
  let detail = '暂无更新';
  if (updateInfo) detail = `发现版本 ${updateInfo.version}`;
  else if (updateState === 'checking') detail = '检查中...';
  const idle = ready && updateState === 'idle';
  return (
    <div class="update-box">
      <div>
        <div class="update-box-title">更新</div>
        <div class="update-box-state">{detail}</div>
      </div>
      <div class="row">
        <ActionButton
          label={updateState === 'checking' ? '检查中...' : '检查更新'}
          tone="blue"
          disabled={!idle}
          onClick={page.runUpdateCheck}
        />
        <ActionButton
          label={updateState === 'installing' ? installingLabel(downloadPercent) : '安装更新'}
          tone="green"
          disabled={!(idle && updateInfo)}
          onClick={page.runInstallUpdate}
        />
      </div>
    </div>
  );
}

export function Settings({ state, page }) {
  const config = state.configCopy;
  return (
    <section class="card settings fill-scroll">
      <h2 class="view-title">设置</h2>
      {CHECKBOXES.map(([field, text]) => (
        <label class="check" key={field}>
          <input
            type="checkbox"
            checked={config[field] === true}
            onChange={(event) => page.editConfig(field, event.currentTarget.checked)}
          />
          {text}
        </label>
      ))}
      <label class="field">
        <span class="field-label">自定义 Relay 地址</span>
        <input
          class="input"
          type="text"
          value={config.remote_relay_url ?? ''}
          placeholder="wss://relay.example.com/relay"
          onInput={(event) => page.editConfig('remote_relay_url', event.currentTarget.value)}
        />
      </label>
      <label class="field last">
        <span class="field-label">Bridge 路径（自定义）</span>
        <input
          class="input"
          type="text"
          value={config.bridge_path ?? ''}
          placeholder="默认（自动检测）"
          onInput={(event) => page.editConfig('bridge_path', event.currentTarget.value || null)}
        />
      </label>
      <UpdateBox state={state} page={page} />
      <div class="row">
        <ActionButton label="保存" tone="green" onClick={page.saveSettings} />
        <ActionButton label="取消" tone="grey" onClick={() => page.showView('dashboard')} />
      </div>
    </section>
  );
}

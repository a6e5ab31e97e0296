import { useLayoutEffect, useState } from 'preact/hooks';
import { TabButton } from './components.jsx';
import { createPage } from './page.js';
import { encodeQr } from './qr.js';
import { installingLabel, pillFor } from './words.js';
import { Dashboard } from './views/Dashboard.jsx';
import { Diagnostics } from './views/Diagnostics.jsx';
import { Logs } from './views/Logs.jsx';
import { Settings } from './views/Settings.jsx';
import { Welcome } from './views/Welcome.jsx';

const VIEWS = { dashboard: Dashboard, logs: Logs, settings: Settings, diagnostics: Diagnostics };

function Header({ overallState }) {
  const [label, tone] = pillFor(overallState);
  const pulsing = overallState === 'starting' ? ' pulsing' : '';
  return (
    <header class="header">
      <div>
        <div class="title">Tidewharf Host</div>
        <div class="subtitle">本机 Bridge 管理器</div>
      </div>
      <div class="pill">
        <span class={`pill-dot tone-${tone}${pulsing}`} />
        <span class="pill-label">{label}</span>
      </div>
    </header>
  );
}

function UpdateBanner({ state, page }) {
  const percent = state.downloadPercent;
  return (
    <div class="update-banner">
      <span class="update-text">
        Tidewharf Host 有可用更新：<span class="update-version">{state.updateInfo.version}</span>
        {percent !== null && <progress class="update-progress" max="100" value={percent} />}
      </span>
      <button
        type="button"
        class="update-button"
        disabled={state.updateState !== 'idle'}
        onClick={page.runInstallUpdate}
      >
        {state.updateState === 'installing' ? installingLabel(percent) : '安装更新'}
      </button>
    </div>
  );
}

function TabBar({ view, page }) {
  return (
    <nav class="tabbar">
      <TabButton label="首页" active={view === 'dashboard'} onClick={() => page.showView('dashboard')} />
      <TabButton label="日志" active={view === 'logs'} onClick={() => page.showView('logs')} />
      <TabButton label="设置" active={view === 'settings'} onClick={page.openSettings} />
      <TabButton label="诊断" active={view === 'diagnostics'} onClick={page.openDiagnostics} />
    </nav>
  );
}

export function App() {
  const [page] = useState(() => createPage({ win: window, encodeQr }));
  const [state, setState] = useState(page.state);

  // A layout effect subscribes before the browser paints, so no change is missed.
  useLayoutEffect(() => {
    const unsubscribe = page.subscribe(setState);
    page.start();
    return () => {
      unsubscribe();
      page.dispose();
    };
  }, [page]);

  const View = VIEWS[state.view];
  return (
    <div class="app">
      <Header overallState={state.overallState} />
      {state.errorText && <div class="error-banner">{state.errorText}</div>}
      {state.updateInfo && <UpdateBanner state={state} page={page} />}
      <main class="content">
        {state.welcomeVisible && <Welcome page={page} />}
        <View state={state} page={page} />
      </main>
      <TabBar view={state.view} page={page} />
    </div>
  );
}

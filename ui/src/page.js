// The page's state and every operation that changes it. The state is one
// immutable object replaced on each change; the view re-renders from it.
// Kept apart from the components so that operations always read the current
// state, never a value captured by an earlier render.

export const READY_CHECK_MS = 50;
export const POLL_MS = 3000;
export const ERROR_CLEAR_MS = 10000;
export const RESTART_PAUSE_MS = 500;
export const LOG_LIMIT = 500;

const VIEWS = ['dashboard', 'logs', 'settings', 'diagnostics'];

// The configuration fields the settings form edits, each with the values it
// may hold.
const isBoolean = (value) => typeof value === 'boolean';
const SETTINGS_FIELDS = new Map([
  ['auto_restart', isBoolean],
  ['start_minimized', isBoolean],
  ['launch_at_startup', isBoolean],
  ['auto_start', isBoolean],
  ['auto_check_updates', isBoolean],
  ['remote_relay_url', (value) => typeof value === 'string'],
  // The form stores an emptied path as null, never as an empty text.
  ['bridge_path', (value) => value === null || (typeof value === 'string' && value !== '')],
]);

function initialConfig() {
  return {
    remote_relay_url: '',
    auto_start: false,
    auto_restart: false,
    start_minimized: false,
    launch_at_startup: false,
    setup_completed: false,
    bridge_path: null,
    log_level: 'info',
    auto_check_updates: true,
  };
}

export function initialState() {
  const config = initialConfig();
  return {
    ready: false,
    overallState: 'stopped',
    status: {
      state: 'stopped',
      relay: 'stopped',
      bridge: 'stopped',
      relay_url: '',
      pairing_payload: null,
      pairing_code: null,
      phone_connected: false,
    },
    shownPayload: null,
    shownCode: null,
    qrImage: null,
    qrVisible: false,
    phoneConnected: false,
    view: 'dashboard',
    startingAll: false,
    errorText: null,
    logLines: [],
    welcomeVisible: false,
    updateInfo: null,
    updateState: 'idle',
    // How much of the install's download has arrived, in whole percent;
    // null while its length is unknown and once it is complete.
    downloadPercent: null,
    configCopy: config,
    // The configuration as last loaded or saved, and the form's edits of it
    // that are not saved yet (null when there are none): the edits are what
    // a re-created page gets back.
    savedConfig: config,
    settingsDraft: null,
    diagnostics: null,
    diagnosticsLoading: false,
  };
}

/** The host answers failures with its error text; anything else is shown as best we can. */
function errorMessage(reason) {
  if (typeof reason === 'string') return reason;
  return reason?.message ?? String(reason);
}

const ignore = () => {};

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The edits that still differ from `saved`, or null when none does. */
function pendingEdits(edits, saved) {
  const entries = Object.entries(edits ?? {}).filter(([field, value]) => value !== saved[field]);
  return entries.length ? Object.fromEntries(entries) : null;
}

/**
 * What a re-created page takes back from the state its predecessor kept: a
 * known view (else the dashboard) and the valid edits of the settings form.
 * Anything that is not an object is nothing to restore.
 */
function readKept(kept) {
  if (!isObject(kept)) return null;
  const view = VIEWS.includes(kept.view) ? kept.view : 'dashboard';
  const draft = isObject(kept.settingsDraft) ? kept.settingsDraft : {};
  const edits = Object.entries(draft).filter(
    ([field, value]) => SETTINGS_FIELDS.get(field)?.(value) === true,
  );
  return { view, edits: edits.length ? Object.fromEntries(edits) : null };
}

const sameEntry = (a, b) =>
  a.timestamp === b.timestamp && a.source === b.source && a.level === b.level && a.message === b.message;

/**
 * How many of the first `held` lines are already the last lines of `fetched`:
 * a line written while the log was being fetched arrives both ways.
 */
function overlap(fetched, held) {
  for (let count = Math.min(fetched.length, held.length); count > 0; count--) {
    const tail = fetched.length - count;
    if (held.slice(0, count).every((line, i) => sameEntry(line, fetched[tail + i]))) return count;
  }
  return 0;
}

/**
 * win: the page's window (its page channel marker, timers, clipboard, console).
 * encodeQr: payload text -> Promise of a PNG data URL.
 */
export function createPage({ win, encodeQr }) {
  let state = initialState();
  let host = null;
  let disposed = false;
  let qrRequest = 0;
  // Host lines that arrive while the host's log is being fetched wait here,
  // so that they follow the fetched lines instead of preceding them.
  let heldLines = null;
  const listeners = new Set();
  const cleanups = [];
  const timers = new Set();

  function set(patch) {
    if (disposed) return;
    const before = state;
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state);
    if ('shownPayload' in patch && patch.shownPayload !== before.shownPayload) renderQr(patch.shownPayload);
  }

  function later(fn, ms) {
    const id = win.setTimeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
  }

  const call = (command, args = {}) => host.invoke(command, args);

  // A late image for a payload that has since changed is dropped.
  function renderQr(payload) {
    const request = ++qrRequest;
    if (!payload) {
      set({ qrImage: null });
      return;
    }
    Promise.resolve()
      .then(() => encodeQr(payload))
      .catch(() => null)
      .then((image) => {
        if (request === qrRequest) set({ qrImage: image });
      });
  }

  // Called straight from the click handler: web views grant the clipboard
  // only while the user's gesture is being handled.
  function copyText(text) {
    try {
      win.navigator.clipboard.writeText(text).catch(ignore);
    } catch {
      // No clipboard in this web view; copying is best effort.
    }
  }

  function appendLogLine(line) {
    set({ logLines: [...state.logLines.slice(-(LOG_LIMIT - 1)), line] });
  }

  function hostLine(line) {
    if (heldLines) heldLines.push(line);
    else appendLogLine(line);
  }

  // Lines the host wrote before the page listened, the start-up ones among
  // them, reach the page only this way. Lines the page made meanwhile stay
  // after the fetched ones. Host lines are held from before the call on.
  async function loadLog() {
    let fetched = [];
    try {
      const answer = await call('get_logs');
      if (Array.isArray(answer)) fetched = answer.filter(isObject);
    } catch {
      // Without the earlier lines the page still follows the new ones.
    }
    const held = heldLines;
    heldLines = null;
    const fresh = held.slice(overlap(fetched, held));
    set({ logLines: [...fetched, ...state.logLines, ...fresh].slice(-LOG_LIMIT) });
  }

  function pageLog(level, message) {
    appendLogLine({ timestamp: new Date().toLocaleTimeString(), source: 'app', level, message });
  }

  function reportError(text) {
    win.console.error('[TidewharfHost]', text);
    set({ errorText: text });
    // Each report schedules its own clearing, whatever text is up by then.
    later(() => set({ errorText: null }), ERROR_CLEAR_MS);
  }

  async function refreshStatus() {
    if (!host) return;
    try {
      const status = await call('get_status');
      set({
        status,
        overallState: status.state,
        phoneConnected: status.phone_connected,
        shownPayload: status.pairing_payload,
        shownCode: status.pairing_code,
      });
    } catch {
      // A missed refresh keeps the previous values; the next poll tries again.
    }
  }

  // A loaded or saved configuration replaces the form's content and its edits.
  const loaded = (config) => ({ configCopy: config, savedConfig: config, settingsDraft: null });

  function reloadConfig() {
    call('get_config').then((config) => set(loaded(config)), ignore);
  }

  // Edits made before the configuration arrived, a restored draft among
  // them, stay unsaved edits over it.
  function loadStartConfig(config) {
    const settingsDraft = pendingEdits(state.settingsDraft, config);
    set({
      configCopy: { ...config, ...settingsDraft },
      savedConfig: config,
      settingsDraft,
      ...(config.setup_completed === false && { welcomeVisible: true }),
    });
  }

  function editConfig(field, value) {
    set({
      configCopy: { ...state.configCopy, [field]: value },
      settingsDraft: pendingEdits({ ...state.settingsDraft, [field]: value }, state.savedConfig),
    });
  }

  function restore(kept) {
    const restored = readKept(kept);
    if (!restored) return null;
    set({
      view: restored.view,
      configCopy: { ...state.configCopy, ...restored.edits },
      // Compared with the stored configuration once it arrives, not with the
      // placeholder held until then.
      settingsDraft: restored.edits,
    });
    return restored.view;
  }

  function keepState() {
    return { view: state.view, settingsDraft: state.settingsDraft };
  }

  // The host's reports of an install's download. Its last one is the whole
  // package: verifying and unpacking follow, and show no figure.
  function downloadProgress(payload) {
    if (state.updateState !== 'installing') return;
    const { received, total } = isObject(payload) ? payload : {};
    const partial = Number.isFinite(received) && Number.isFinite(total) && received >= 0 && received < total;
    set({ downloadPercent: partial ? Math.floor((received * 100) / total) : null });
  }

  function statusChanged(payload) {
    const patch = { status: { ...state.status, ...payload } };
    if (typeof payload?.state === 'string' && payload.state !== '') patch.overallState = payload.state;
    set(patch);
  }

  // A window that fails to show or focus still gets the view it was sent to.
  async function bringForward() {
    await Promise.resolve().then(() => host.window.show()).catch(ignore);
    await Promise.resolve().then(() => host.window.focus()).catch(ignore);
  }

  async function showQr() {
    await bringForward();
    set({ view: 'dashboard' });
    await refreshStatus();
  }

  async function showLogs() {
    await bringForward();
    set({ view: 'logs' });
  }

  function becomeReady(channel) {
    host = channel;
    set({ ready: true });
    // Restored before listening: a tray action the host held while the page
    // was away arrives afterwards and so wins over the kept view.
    const restoredView = restore(host.restored);
    if (typeof host.keep === 'function') {
      try {
        host.keep(keepState);
      } catch {
        // The page works on without surviving a re-created view.
      }
    }

    // Listening first and fetching after leaves no gap between the two.
    heldLines = [];
    const events = {
      'log-entry': hostLine,
      'status-changed': statusChanged,
      'first-run': () => set({ welcomeVisible: true }),
      'show-qr': showQr,
      'show-logs': showLogs,
      // The bridge's files changed: the poll's own refresh, at once.
      'bridge-state-changed': refreshStatus,
      'update-progress': downloadProgress,
      // The host's own periodic check found a release: shown as the
      // page's own check shows it.
      'update-available': (info) => {
        if (isObject(info) && typeof info.version === 'string') set({ updateInfo: info });
      },
    };
    for (const [event, handler] of Object.entries(events)) {
      cleanups.push(host.listen(event, handler));
    }
    loadLog();

    call('get_config').then(loadStartConfig, ignore);

    call('check_for_update').then((info) => set({ updateInfo: info }), ignore);

    pollWhileSeen();

    // The diagnostics view was showing a snapshot; the new page has none yet.
    if (restoredView === 'diagnostics') refreshDiagnostics();
  }

  // The status is read at once and then every POLL_MS while the page is
  // seen. A hidden window keeps its page a while before the host releases
  // it; that page reads nothing on a timer (the host's own watch keeps the
  // tray current), and reads at once when it is shown again.
  function pollWhileSeen() {
    const doc = win.document;
    let poll = null;
    const follow = () => {
      const seen = doc.visibilityState !== 'hidden';
      if (seen && poll === null) {
        refreshStatus();
        poll = win.setInterval(refreshStatus, POLL_MS);
      } else if (!seen && poll !== null) {
        win.clearInterval(poll);
        poll = null;
      }
    };
    follow();
    // A page loaded hidden reads once all the same.
    if (poll === null) refreshStatus();
    doc.addEventListener('visibilitychange', follow);
    cleanups.push(() => {
      doc.removeEventListener('visibilitychange', follow);
      win.clearInterval(poll);
    });
  }

  function hasCallInterface(channel) {
    return typeof channel?.invoke === 'function' && typeof channel.listen === 'function';
  }

  function start() {
    // Without the shell's marker the page never becomes ready.
    if (!win.__TIDEWHARF__) return;
    if (hasCallInterface(win.__TIDEWHARF__)) {
      becomeReady(win.__TIDEWHARF__);
      return;
    }
    const check = win.setInterval(() => {
      if (!hasCallInterface(win.__TIDEWHARF__)) return;
      win.clearInterval(check);
      becomeReady(win.__TIDEWHARF__);
    }, READY_CHECK_MS);
    cleanups.push(() => win.clearInterval(check));
  }

  function dispose() {
    disposed = true;
    for (const cleanup of cleanups.splice(0)) cleanup();
    for (const id of timers) win.clearTimeout(id);
    timers.clear();
    listeners.clear();
  }

  async function runStartAll() {
    if (!host) return;
    set({ startingAll: true, overallState: 'starting' });
    try {
      await call('start_all');
    } catch (reason) {
      const text = `Start failed: ${errorMessage(reason)}`;
      reportError(text);
      pageLog('error', text);
      set({ overallState: 'error' });
    }
    set({ startingAll: false });
  }

  async function runStopAll() {
    if (!host) return;
    try {
      await call('stop_all');
      // The pairing code stays until the next refresh replaces it.
      set({ overallState: 'stopped', shownPayload: null, phoneConnected: false });
    } catch (reason) {
      pageLog('error', `Stop failed: ${errorMessage(reason)}`);
    }
  }

  async function runRestartBridge() {
    if (!host) return;
    try {
      await call('stop_bridge');
      await new Promise((resolve) => later(resolve, RESTART_PAUSE_MS));
      await call('start_bridge');
    } catch (reason) {
      pageLog('error', `Restart bridge failed: ${errorMessage(reason)}`);
    }
  }

  async function runUpdateCheck() {
    if (!host || state.updateState !== 'idle') return;
    set({ updateState: 'checking' });
    try {
      const info = await call('check_for_update');
      set({ updateInfo: info });
      pageLog('info', info ? `发现更新：${info.version}` : '暂无更新。');
    } catch (reason) {
      reportError(`Update check failed: ${errorMessage(reason)}`);
    }
    set({ updateState: 'idle' });
  }

  async function runInstallUpdate() {
    if (!host || state.updateState !== 'idle') return;
    set({ updateState: 'installing', downloadPercent: null });
    try {
      // On success the host restarts; an answer without a restart leaves
      // the install showing as in progress.
      await call('install_update');
    } catch (reason) {
      set({ updateState: 'idle', downloadPercent: null });
      reportError(`Update install failed: ${errorMessage(reason)}`);
    }
  }

  function openSettings() {
    if (host) reloadConfig();
    set({ view: 'settings' });
  }

  async function openDiagnostics() {
    if (!host) return;
    set({ diagnosticsLoading: true });
    try {
      const snapshot = await call('get_diagnostics');
      win.console.log('[TidewharfHost] Diagnostics:', snapshot);
      set({ diagnostics: snapshot, view: 'diagnostics' });
    } catch (reason) {
      reportError(`Diagnostics failed: ${errorMessage(reason)}`);
    }
    set({ diagnosticsLoading: false });
  }

  async function refreshDiagnostics() {
    if (!host) return;
    try {
      set({ diagnostics: await call('get_diagnostics') });
    } catch (reason) {
      reportError(`Diagnostics refresh failed: ${errorMessage(reason)}`);
    }
  }

  async function runDiagnosticAction(action) {
    if (!action || !host) return;
    switch (action.kind) {
      case 'refreshRuntime':
        try {
          await call('refresh_bundled_runtime');
        } catch (reason) {
          reportError(`Action failed: ${errorMessage(reason)}`);
          return;
        }
        break;
      case 'checkUpdate':
        await runUpdateCheck();
        break;
      case 'openSettings':
        openSettings();
        return;
      default:
        break;
    }
    await refreshDiagnostics();
  }

  async function runClearLogs() {
    if (!host) return;
    try {
      await call('clear_logs');
      set({ logLines: [] });
    } catch {
      // The host kept its log, so the page keeps its lines too.
    }
  }

  async function saveSettings() {
    if (!host) return;
    const sent = state.configCopy;
    try {
      await call('save_config_cmd', { config: sent });
      set(loaded(sent));
      pageLog('info', '设置已保存。');
    } catch (reason) {
      reportError(`Save failed: ${errorMessage(reason)}`);
    }
  }

  async function startSetup() {
    if (!host) return;
    set({ welcomeVisible: false });
    try {
      await call('complete_setup');
    } catch (reason) {
      // The panel stays hidden and the view stays where it was.
      reportError(`Save failed: ${errorMessage(reason)}`);
      return;
    }
    openSettings();
  }

  return {
    get state() {
      return state;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start,
    dispose,
    reportError,
    appendLogLine,
    refreshStatus,
    runStartAll,
    runStopAll,
    runRestartBridge,
    runUpdateCheck,
    runInstallUpdate,
    runClearLogs,
    saveSettings,
    startSetup,
    openSettings,
    openDiagnostics,
    runDiagnosticAction,
    showView: (view) => set({ view }),
    toggleQr: () => set({ qrVisible: !state.qrVisible }),
    editConfig,
    copyRelayUrl: () => state.status.relay_url && copyText(state.status.relay_url),
    copyCode: () => state.shownCode && copyText(state.shownCode),
    copyText,
  };
}

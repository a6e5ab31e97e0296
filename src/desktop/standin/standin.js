// Asks the host for its configuration through the shell's bridge and shows
// the answer as text, which proves the page, the bridge and the command path.
'use strict';

const out = document.getElementById('config');
const bridge = window.__TIDEWHARF__;
if (!bridge) {
  out.textContent = 'no host bridge: open this page in Tidewharf Host';
} else {
  bridge.invoke('get_config').then(
    (config) => { out.textContent = JSON.stringify(config, null, 2); },
    (error) => { out.textContent = `get_config failed: ${error}`; },
  );
}

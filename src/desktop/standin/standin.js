// Asks the host for its configuration through the page channel and shows
// the answer as text, which proves the page, the page channel and the
// command path.
'use strict';

const out = document.getElementById('config');
const channel = window.__TIDEWHARF__;
if (!channel) {
  out.textContent = 'no page channel: open this page in Tidewharf Host';
} else {
  channel.invoke('get_config').then(
    (config) => { out.textContent = JSON.stringify(config, null, 2); },
    (error) => { out.textContent = `get_config failed: ${error}`; },
  );
}

// A scriptable stand-in for the desktop shell's page channel. It runs in
// the page before any of the page's own script (Playwright init script) and
// is driven by the tests through `window.__fake`:
//   answer(command, reply)  sets how a command answers from now on, where a
//                           reply is {result}, {error} (a plain string, as the
//                           shell rejects), {delay, result|error} or {hold: true}
//   settle(command, reply)  answers the oldest held call of that command
//   emit(event, payload)    delivers a host event to every listener
//   attach()                adds the call interface when it was withheld
//   calls                   every command, in order, with its arguments
//   copied                  every text written to the clipboard
//   keepers                 every provider the page registered with keep()
//   kept()                  what the host keeps when it releases the view: the
//                           last provider's answer, through JSON as the host
//                           stores it
//   setVisibility(state)    'hidden' or 'visible': the page's visibility as the
//                           web view reports it when the window hides or shows
// Options: marker (false: the page is not in the shell), withholdInterface
// (the marker exists but invoke/listen appear only on attach()), failWindow,
// failClipboard, restored (handed to the page as the channel's `restored`),
// keep (false: an older host whose channel has no keep()), emitOnLoad
// (events, as [name, payload], the host delivers once the page has loaded)
// and hidden (the page loads in a hidden window).
export function installFakeHost(options) {
  const replies = new Map(Object.entries(options.replies));
  const held = [];
  const listeners = new Map();
  const fake = { calls: [], copied: [], held, keepers: [] };
  window.__fake = fake;

  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText(text) {
        if (options.failClipboard) return Promise.reject(new Error('clipboard denied'));
        fake.copied.push(text);
        return Promise.resolve();
      },
    },
  });

  function deliver(reply, resolve, reject) {
    if ('error' in reply) reject(reply.error);
    else resolve(structuredClone(reply.result));
  }

  function invoke(command, args = {}) {
    fake.calls.push({ command, args: structuredClone(args) });
    const reply = replies.get(command);
    return new Promise((resolve, reject) => {
      if (!reply) reject(`unknown command: ${command}`);
      else if (reply.hold) held.push({ command, resolve, reject });
      else if (reply.delay) setTimeout(() => deliver(reply, resolve, reject), reply.delay);
      else deliver(reply, resolve, reject);
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }

  function windowCall(name) {
    return () => {
      fake.calls.push({ command: `window.${name}`, args: {} });
      return options.failWindow ? Promise.reject(`cannot ${name} window`) : Promise.resolve();
    };
  }

  fake.answer = (command, reply) => replies.set(command, reply);
  fake.settle = (command, reply) => {
    const index = held.findIndex((call) => call.command === command);
    if (index < 0) throw new Error(`no held call of ${command}`);
    const [call] = held.splice(index, 1);
    deliver(reply, call.resolve, call.reject);
  };
  fake.emit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(structuredClone(payload));
  };
  fake.listenerCount = (event) => listeners.get(event)?.size ?? 0;
  let visibility = options.hidden ? 'hidden' : 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => visibility === 'hidden' });
  fake.setVisibility = (state) => {
    visibility = state;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  fake.kept = () => JSON.parse(JSON.stringify(fake.keepers.at(-1)()));
  window.addEventListener('load', () => {
    for (const [event, payload] of options.emitOnLoad ?? []) fake.emit(event, payload);
  });

  if (options.marker === false) return;
  const channel = { window: { show: windowCall('show'), focus: windowCall('focus') } };
  if ('restored' in options) channel.restored = structuredClone(options.restored);
  if (options.keep !== false) channel.keep = (provider) => fake.keepers.push(provider);
  fake.attach = () => Object.assign(channel, { invoke, listen });
  if (!options.withholdInterface) fake.attach();
  window.__TIDEWHARF__ = channel;
}

'use strict';
// The background bridge: holds a WebSocket to the relay, registers the
// current pairing code there, and mirrors what it knows into the state files.
//
// Relay protocol, one JSON object per text message:
//   bridge -> relay  {"type":"register","bridgeId","code"}   (again whenever the code changes)
//   relay -> bridge  {"type":"registered","code"} | {"type":"phone","connected":bool}
//                    | {"type":"error","error","message"}

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const WebSocket = require('ws');
const state = require('./state');

const DEFAULT_PAIRING_TTL_MS = 10 * 60 * 1000;
const BACKOFF_FIRST_MS = 500;
const BACKOFF_MAX_MS = 5000;
const HEARTBEAT_MS = 15000;

function log(message) {
  process.stderr.write(`${new Date().toISOString()} ${message}\n`);
}

// Tests shorten the pairing lifetime to see a code replaced; anything else
// gets the ten minutes the payload promises.
function pairingTtlMs(env) {
  const value = Number(env.TIDEWHARF_BRIDGE_PAIRING_TTL_MS);
  return Number.isInteger(value) && value >= 200 ? value : DEFAULT_PAIRING_TTL_MS;
}

function runDaemon(env = process.env) {
  const relayUrl = env.TIDEWHARF_RELAY;
  if (!relayUrl) throw new Error('TIDEWHARF_RELAY is not set');
  const dir = state.stateDir(env);
  const file = (name) => path.join(dir, name);
  const ttlMs = pairingTtlMs(env);

  fs.mkdirSync(dir, { recursive: true });
  const previous = state.readJson(file(state.DAEMON_CONFIG));
  const bridgeId = previous && /^[0-9a-f]{16}$/.test(previous.bridgeId)
    ? previous.bridgeId
    : crypto.randomBytes(8).toString('hex');

  let ready = false;
  let stopping = false;
  let socket = null;
  let connectionStatus = 'connecting';
  let phoneConnected = false;
  let session = null;
  let backoffMs = BACKOFF_FIRST_MS;
  let reconnectTimer = null;

  // Before the daemon is ready a failed write ends it, so `start` reports the
  // reason; afterwards a failed write is logged and the next change retries.
  function write(name, value) {
    try {
      state.writeJsonAtomic(file(name), value);
    } catch (err) {
      const message = `cannot write ${path.resolve(file(name))}: ${err.code || err.message}`;
      if (!ready) throw new Error(message);
      log(message);
    }
  }

  function writeStatus() {
    write(state.BRIDGE_STATUS, {
      connectionStatus,
      phone_connected: phoneConnected,
      updatedAt: Date.now(),
    });
  }

  function setStatus(nextStatus, nextPhone) {
    if (nextStatus === connectionStatus && nextPhone === phoneConnected) return;
    connectionStatus = nextStatus;
    phoneConnected = nextPhone;
    writeStatus();
  }

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  function newSession() {
    const now = Date.now();
    const pairingCode = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    session = {
      pairingCode,
      pairingPayload: { v: 1, relayUrl, pairingCode, bridgeId, expiresAt: now + ttlMs },
      // Replace the code a tenth of its lifetime early so a phone never
      // scans one that has already lapsed.
      refreshAt: now + ttlMs - Math.ceil(ttlMs / 10),
    };
    // Tell the relay first, so a phone that reads the new code finds it
    // registered.
    send({ type: 'register', bridgeId, code: pairingCode });
    write(state.PAIRING_SESSION, { pairingCode, pairingPayload: session.pairingPayload });
    log(`pairing code ${pairingCode}, valid until ${new Date(session.pairingPayload.expiresAt).toISOString()}`);
  }

  function onMessage(data) {
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      log('ignored a message from the relay that is not JSON');
      return;
    }
    if (message.type === 'phone') {
      setStatus(connectionStatus, message.connected === true);
      log(message.connected === true ? 'a phone is connected' : 'the phone left');
    } else if (message.type === 'registered') {
      log(`registered pairing code ${message.code}`);
    } else if (message.type === 'error' && message.error === 'code_in_use') {
      log('the relay has another bridge on this code; making a new one');
      newSession();
    } else if (message.type === 'error') {
      log(`relay error: ${message.message}`);
    }
  }

  function scheduleReconnect() {
    if (stopping || reconnectTimer) return;
    const delay = backoffMs;
    backoffMs = Math.min(backoffMs * 2, BACKOFF_MAX_MS);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      connect();
    }, delay);
  }

  function connect() {
    const ws = new WebSocket(relayUrl, { handshakeTimeout: 5000 });
    socket = ws;
    let alive = true;
    let heartbeat = null;
    ws.on('open', () => {
      backoffMs = BACKOFF_FIRST_MS;
      log(`connected to ${relayUrl}`);
      setStatus('connected', false);
      send({ type: 'register', bridgeId, code: session.pairingCode });
      // A relay that vanishes without closing the TCP connection would
      // otherwise leave the status "connected" for good.
      heartbeat = setInterval(() => {
        if (!alive) {
          log('the relay stopped answering pings');
          ws.terminate();
          return;
        }
        alive = false;
        ws.ping();
      }, HEARTBEAT_MS);
    });
    ws.on('pong', () => { alive = true; });
    ws.on('message', onMessage);
    ws.on('error', (err) => log(`relay connection: ${err.message}`));
    ws.on('close', () => {
      clearInterval(heartbeat);
      if (socket !== ws) return;
      socket = null;
      if (stopping) return;
      setStatus('connecting', false);
      scheduleReconnect();
    });
  }

  function stop(signal) {
    if (stopping) return;
    stopping = true;
    log(`${signal}: stopping`);
    clearTimeout(reconnectTimer);
    clearInterval(refreshTimer);
    setStatus('disconnected', false);
    const ws = socket;
    if (!ws || ws.readyState !== WebSocket.OPEN) process.exit(0);
    ws.once('close', () => process.exit(0));
    ws.close(1001, 'bridge stopping');
    // Do not let a relay that never answers the close hold up `stop`.
    setTimeout(() => process.exit(0), 500);
  }

  // Compare wall-clock time: a long timer runs on a clock that stops while
  // the computer sleeps, and the code must be fresh on waking.
  const refreshTimer = setInterval(() => {
    if (Date.now() >= session.refreshAt) newSession();
  }, Math.min(1000, Math.ceil(ttlMs / 20)));

  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));

  // Status first and configuration last: `start` takes a configuration
  // naming this pid as the sign that every file is in place.
  newSession();
  writeStatus();
  write(state.DAEMON_CONFIG, { relayUrl, bridgeId, pid: process.pid, startedAt: Date.now() });
  ready = true;
  log(`bridge ${bridgeId} started (pid ${process.pid}), state in ${path.resolve(dir)}`);
  connect();
}

module.exports = { runDaemon };

#!/usr/bin/env node
'use strict';
// A small WebSocket relay that pairs a bridge with a phone by pairing code.
//
// One JSON object per text message; the first message says who the client is.
//   bridge -> relay  {"type":"register","bridgeId","code"}  (again when its code changes)
//   relay -> bridge  {"type":"registered","code"} | {"type":"phone","connected":bool}
//   phone -> relay   {"type":"join","code"}
//   relay -> phone   {"type":"paired","bridgeId"}
//   relay -> either  {"type":"error","error":KIND,"message":TEXT}; a phone, or
//                    a client that breaks the protocol, is then closed.
//
// Usage: node server.js [--host 127.0.0.1] [--port 0]
// Prints the URL clients use (ws://HOST:PORT) as its first line of output.

const { WebSocketServer } = require('ws');

const CODE = /^\d{6}$/;
const HEARTBEAT_MS = 15000;
const POLICY_VIOLATION = 1008;

function parseArgs(argv) {
  const options = { host: '127.0.0.1', port: 0 };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--host' && value) options.host = value;
    else if (flag === '--port' && /^\d+$/.test(value || '') && Number(value) <= 65535) options.port = Number(value);
    else throw new Error(`usage: server.js [--host HOST] [--port PORT] (bad argument "${flag}")`);
  }
  return options;
}

function startRelay({ host, port }) {
  const wss = new WebSocketServer({ host, port, maxPayload: 64 * 1024 });
  // pairing code -> bridge socket
  const bridges = new Map();

  const send = (ws, message) => {
    if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(message));
  };
  const refuse = (ws, error, message) => {
    send(ws, { type: 'error', error, message });
    ws.close(POLICY_VIOLATION, error);
  };

  function register(ws, message) {
    if (!CODE.test(message.code || '')) return refuse(ws, 'bad_message', 'a pairing code is six digits');
    const holder = bridges.get(message.code);
    if (holder && holder !== ws) {
      // Codes are random; on a clash the newcomer picks another one.
      return send(ws, { type: 'error', error: 'code_in_use', message: 'another bridge holds this code' });
    }
    ws.role = 'bridge';
    ws.bridgeId = String(message.bridgeId || '');
    if (ws.code && ws.code !== message.code) bridges.delete(ws.code);
    ws.code = message.code;
    bridges.set(ws.code, ws);
    send(ws, { type: 'registered', code: ws.code });
  }

  function join(ws, message) {
    const bridge = bridges.get(String(message.code));
    if (!bridge) return refuse(ws, 'unknown_code', 'no bridge has this pairing code');
    if (bridge.phone) return refuse(ws, 'already_paired', 'this bridge already has a phone');
    ws.role = 'phone';
    ws.bridge = bridge;
    bridge.phone = ws;
    send(ws, { type: 'paired', bridgeId: bridge.bridgeId });
    send(bridge, { type: 'phone', connected: true });
  }

  function onMessage(ws, data, isBinary) {
    let message;
    try {
      message = isBinary ? null : JSON.parse(data.toString());
    } catch {
      message = null;
    }
    if (!message || typeof message !== 'object') return refuse(ws, 'bad_message', 'messages are JSON objects');
    if (message.type === 'register' && ws.role !== 'phone') return register(ws, message);
    if (message.type === 'join' && !ws.role) return join(ws, message);
    return refuse(ws, 'bad_message', `unexpected message "${message.type}"`);
  }

  function onClose(ws) {
    if (ws.role === 'bridge') {
      if (bridges.get(ws.code) === ws) bridges.delete(ws.code);
      if (ws.phone) refuse(ws.phone, 'bridge_gone', 'the bridge disconnected');
    } else if (ws.role === 'phone' && ws.bridge.phone === ws) {
      ws.bridge.phone = null;
      send(ws.bridge, { type: 'phone', connected: false });
    }
  }

  wss.on('connection', (ws) => {
    ws.alive = true;
    ws.on('pong', () => { ws.alive = true; });
    ws.on('message', (data, isBinary) => onMessage(ws, data, isBinary));
    ws.on('close', () => onClose(ws));
    ws.on('error', () => {});
  });

  // A client that vanished without closing its connection is dropped, so a
  // bridge is not told a phone is there when it is gone.
  const heartbeat = setInterval(() => {
    for (const ws of wss.clients) {
      if (!ws.alive) ws.terminate();
      else {
        ws.alive = false;
        ws.ping();
      }
    }
  }, HEARTBEAT_MS);
  heartbeat.unref();

  return wss;
}

function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    process.exit(1);
  }
  const wss = startRelay(options);
  wss.on('error', (err) => {
    process.stderr.write(`relay: cannot listen on ${options.host}:${options.port}: ${err.message}\n`);
    process.exit(1);
  });
  wss.on('listening', () => {
    const { port } = wss.address();
    const host = options.host.includes(':') ? `[${options.host}]` : options.host;
    // Writes to a pipe are synchronous in Node on Linux, so the reader has
    // this line as soon as the port is open.
    process.stdout.write(`ws://${host}:${port}\n`);
  });
  const shutdown = () => {
    for (const ws of wss.clients) ws.terminate();
    wss.close(() => process.exit(0));
    setTimeout(() => process.exit(0), 1000).unref();
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}

if (require.main === module) main();

module.exports = { startRelay };

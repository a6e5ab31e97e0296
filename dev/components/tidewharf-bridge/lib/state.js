'use strict';
// The device state directory and the files the host reads from it.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');

const DAEMON_CONFIG = 'daemon-config.json';
const BRIDGE_STATUS = 'bridge-status.json';
const PAIRING_SESSION = 'pairing-session.json';
const LOG_FILE = 'bridge.log';

// The host reads TIDEWHARF_DEVICE_STATE_DIR unchanged (even empty or
// relative), so the bridge must resolve it the same way; an empty value
// names the current directory.
function stateDir(env = process.env) {
  if (env.TIDEWHARF_DEVICE_STATE_DIR !== undefined) return env.TIDEWHARF_DEVICE_STATE_DIR || '.';
  return path.join(env.HOME || os.homedir(), '.tidewharf');
}

// The host may read at any moment: write beside the target and rename over
// it so a reader sees the old file or the new one, never a torn one.
// `compact` gives one line, for readers that take only the first line.
function writeJsonAtomic(file, value, { compact = false } = {}) {
  const text = JSON.stringify(value, null, compact ? 0 : 2) + '\n';
  const tmp = path.join(path.dirname(file),
    `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
  let fd;
  try {
    fd = fs.openSync(tmp, 'wx', 0o600);
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(tmp, file);
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

// Missing or unreadable files and bad JSON all mean "nothing there yet".
function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

module.exports = {
  DAEMON_CONFIG, BRIDGE_STATUS, PAIRING_SESSION, LOG_FILE,
  stateDir, writeJsonAtomic, readJson,
};

// A diagnostics snapshot as the host sends it, shared by the tests and the screenshots.

export const manifest = (bridgeVersion, bridgeHash, relayHash) => ({
  schemaVersion: 1,
  generatedAt: '2026-02-01T10:00:00Z',
  relay: { package: { name: 'relay', version: '1.0.0' }, hash: relayHash },
  bridge: { package: bridgeVersion === null ? null : { name: 'tidewharf-bridge', version: bridgeVersion }, hash: bridgeHash },
});

export const SNAPSHOT = {
  generated_at: '2026-03-01T12:00:00.123+00:00',
  summary: '连接前还有 1 项问题需要处理。',
  checks: [
    {
      id: 'runtime-current',
      title: '打包的 Bridge 和 Relay',
      status: 'fail',
      detail: '可以从打包组件刷新运行时 Bridge 和 Relay。',
      action: { kind: 'refreshRuntime', label: 'Refresh runtime', value: null },
    },
    { id: 'node', title: 'Node.js', status: 'pass', detail: '已检测到 v20.11.1', action: null },
    { id: 'pairing', title: '手机连接二维码', status: 'warn', detail: '尚未获取二维码数据，请启动 Relay 和 Bridge 生成连接信息。', action: null },
    { id: 'odd', title: 'Odd', status: 'skipped', detail: 'an unknown status word', action: null },
    {
      id: 'updater',
      title: 'Host 更新',
      status: 'warn',
      detail: '有可用版本：0.4.0。',
      action: { kind: 'checkUpdate', label: 'Review update', value: null },
    },
  ],
  presets: [
    {
      id: 'custom-relay',
      title: '自定义 Relay',
      detail: '请使用你管理的 Relay 地址，公网连接建议使用 wss://。',
      status: 'pass',
      action: { kind: 'openSettings', label: 'Edit custom relay', value: null },
    },
  ],
  recommended_actions: [],
  runtime: {
    bundled_manifest: manifest('2.1.0', '0123456789abcdef0123', 'fedcba9876543210'),
    runtime_manifest: manifest('2.0.0', 'abc123', 'short'),
    runtime_current: false,
    refresh_available: true,
    refresh_deferred: false,
    bundled_path: '/Applications/Tidewharf Host.app/Contents/Resources/bundled',
    runtime_path: '/Users/me/Library/Application Support/tidewharf-host/runtime',
    message: '可以从打包组件刷新运行时 Bridge 和 Relay。',
  },
  debug: {
    cwd: '/',
    repo_root: '/Users/me/Library/Application Support/tidewharf-host/runtime',
    relay_dir: '/Users/me/Library/Application Support/tidewharf-host/runtime/relay',
    relay_server_exists: true,
    bridge_dir: '/Users/me/Library/Application Support/tidewharf-host/runtime/tidewharf-bridge',
    bridge_bin_exists: true,
    config_path: '/Users/me/Library/Application Support/tidewharf-host/config.json',
    config_exists: true,
    node_version: 'v20.11.1',
  },
};

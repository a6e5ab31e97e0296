import { ActionButton } from '../components.jsx';

export function Welcome({ page }) {
  return (
    <section class="card welcome fill">
      <div class="welcome-title">欢迎使用 Tidewharf Host</div>
      <p class="welcome-text">
        将电脑连接到 Relay，然后使用这里显示的连接信息或二维码连接手机。已连接过的手机会自动恢复。
      </p>
      <div class="welcome-actions">
        <ActionButton label="开始设置" tone="green" onClick={page.startSetup} />
      </div>
    </section>
  );
}

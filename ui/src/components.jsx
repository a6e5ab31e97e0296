import { checkBadge, componentWord } from './words.js';

/** A button tinted by `tone`; greyed out and inert while disabled. */
export function ActionButton({ label, tone, onClick, disabled = false, compact = false }) {
  return (
    <button
      type="button"
      class={`action tone-${tone}${compact ? ' compact' : ''}`}
      disabled={disabled}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

export function TabButton({ label, active, onClick }) {
  return (
    <button type="button" class={active ? 'tab active' : 'tab'} onClick={onClick}>
      {label}
    </button>
  );
}

export function LinkButton({ label, onClick }) {
  return (
    <button type="button" class="link" onClick={onClick}>
      {label}
    </button>
  );
}

/** A card naming one component, with either a fixed value text or a coloured state word. */
export function StatusCard({ label, word, value }) {
  let content;
  if (value !== undefined) {
    content = <span class="status-value">{value}</span>;
  } else {
    const [text, tone] = componentWord(word);
    content = (
      <span class="status-word">
        <span class={`status-dot tone-${tone}`} />
        <span class={`status-text tone-${tone}`}>{text}</span>
      </span>
    );
  }
  return (
    <div class="card status-card">
      <span class="status-label">{label}</span>
      {content}
    </div>
  );
}

/** One diagnostics preset or check, with its action button when it has one. */
export function CheckRow({ title, status, detail, action, onAction }) {
  const [badge, tone] = checkBadge(status);
  return (
    <div class={`check-row tone-${tone}${action ? ' with-action' : ''}`}>
      <div class="check-content">
        <div class="check-head">
          <span class="check-dot" />
          <span class="check-title">{title}</span>
          <span class="check-badge">{badge}</span>
        </div>
        <div class="check-detail">{detail}</div>
      </div>
      {action && (
        <button type="button" class="check-action" onClick={() => onAction(action)}>
          {action.label}
        </button>
      )}
    </div>
  );
}

export function InfoRow({ label, value }) {
  return (
    <div class="info-row">
      <span class="info-label">{label}</span>
      <span class="info-value">{value}</span>
    </div>
  );
}

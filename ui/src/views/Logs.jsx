import { Component } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { ActionButton } from '../components.jsx';
import { logClasses, logLineText, logText } from '../words.js';

// Lines are immutable once received, so a row only re-renders when it shows
// a different line; appending to a full list then touches two rows, not 500.
class LogRow extends Component {
  shouldComponentUpdate(next) {
    return next.line !== this.props.line;
  }

  render({ line, onCopy }) {
    const classes = logClasses(line);
    return (
      <div class="log-row" title="点击复制" onClick={() => onCopy(logLineText(line))}>
        <span class="log-time">{line.timestamp}</span>
        <span class={classes.source}>{line.source}</span>
        <span class={classes.message}>{line.message}</span>
      </div>
    );
  }
}

// Rows are keyed by line identity: when the oldest line is dropped the
// others keep their elements.
const rowKeys = new WeakMap();
let nextRowKey = 0;
function rowKey(line) {
  if (!rowKeys.has(line)) rowKeys.set(line, nextRowKey++);
  return rowKeys.get(line);
}

export function Logs({ state, page }) {
  const lines = state.logLines;
  const end = useRef(null);
  const shownLines = useRef(lines);

  // Follow the newest line when the list changes, but not merely because
  // the view was opened.
  useLayoutEffect(() => {
    if (shownLines.current === lines) return;
    shownLines.current = lines;
    end.current.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  }, [lines]);

  return (
    <section class="card logs">
      <div class="logs-header">
        <span class="logs-count">{`日志（${lines.length} 行）`}</span>
        <div class="logs-buttons">
          <ActionButton label="返回" tone="grey" compact onClick={() => page.showView('dashboard')} />
          <ActionButton label="全部复制" tone="blue" compact onClick={() => page.copyText(logText(lines))} />
          <ActionButton label="清空" tone="red" compact onClick={page.runClearLogs} />
        </div>
      </div>
      <div class="logs-area">
        {lines.length === 0 ? (
          <div class="logs-empty">暂无日志。</div>
        ) : (
          lines.map((line) => <LogRow key={rowKey(line)} line={line} onCopy={page.copyText} />)
        )}
        <div ref={end} />
      </div>
    </section>
  );
}

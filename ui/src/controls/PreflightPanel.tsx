import { useVisual } from '../visual/VisualProvider';

// The check of screen and game before picture processing starts.
export function PreflightPanel() {
  const { target, busy, check, diagnostics } = useVisual();
  return (
    <section className="visual-diagnostics" aria-label="Диагностика эффектов">
      <h2>Проверка перед запуском</h2>
      <button type="button" disabled={!target || busy} onClick={() => void check()}>
        Проверить экран и игру
      </button>
      {diagnostics && (
        <div className="diagnostics">
          <p>
            {diagnostics.gpu || 'GPU не определён'} · {diagnostics.width}×{diagnostics.height} · {diagnostics.sdr ? 'SDR' : 'HDR / неизвестно'}
          </p>
          <p className={diagnostics.canStart ? 'state-badge success' : 'state-badge'}>
            {diagnostics.canStart ? 'Базовые условия выполнены' : 'Нужно изменить настройки экрана или игры'}
          </p>
          {diagnostics.warnings.length > 0 && (
            <ul>
              {diagnostics.warnings.map((warning) => (
                <li key={warning}>{warning}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <p className="hint">Проверка автоматически выполняется перед каждым запуском обработки.</p>
    </section>
  );
}

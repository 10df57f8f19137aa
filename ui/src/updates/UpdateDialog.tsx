import { Fragment, useEffect, useRef } from 'react';
import { Icon } from '../main/Icon';
import { useUpdates } from './AppUpdateProvider';
import { downloadPercent, isBusyPhase, megabytes, updatePhaseText } from './updateController';

// Release notes as their author laid them out: a blank line parts paragraphs, every other line
// break stays a line break.
export function noteParagraphs(notes: string): string[][] {
  return notes
    .split(/\r?\n(?:[ \t]*\r?\n)+/)
    .map((paragraph) => paragraph.split(/\r?\n/))
    .filter((lines) => lines.some((line) => line.trim() !== ''));
}

export function UpdateDialog() {
  const { controller, state } = useUpdates();
  const dialog = useRef<HTMLDialogElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const info = state.info;
  const shown = Boolean(info?.available);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (state.open && !element.open) {
      element.showModal();
      heading.current?.focus({ preventScroll: true });
      element.scrollTop = 0;
    } else if (!state.open && element.open) {
      element.close();
    }
  }, [state.open, shown]);

  if (!info?.available) return null;

  const busy = isBusyPhase(state.phase);
  const downloading = state.phase === 'downloading';
  const notes = typeof info.notes === 'string' ? info.notes : '';
  const percent = downloadPercent(state.downloaded, state.total);
  const barValue = state.phase === 'verifying' ? 100 : percent;

  return (
    <dialog
      ref={dialog}
      className="pylar-update-dialog"
      aria-labelledby="pylar-update-heading"
      onCancel={(event) => {
        // Escape only ever means "later", and not while an update is under way.
        event.preventDefault();
        if (!busy) controller.dismiss();
      }}
      onClose={() => {
        // the browser may close a modal dialog on its own (a repeated Escape): the state decides
        if (!controller.state.open) return;
        if (!isBusyPhase(controller.state.phase)) controller.dismiss();
        if (controller.state.open) dialog.current?.showModal();
      }}
    >
      <div className="pylar-update-symbol">
        <Icon name="refresh" />
      </div>
      <p className="pylar-update-versions">
        Pylarix {String(info.currentVersion ?? '')} → {String(info.version)}
      </p>
      <h2 id="pylar-update-heading" tabIndex={-1} ref={heading}>
        {busy ? 'Обновляем Pylarix' : state.phase === 'complete' ? 'Обновление установлено' : 'Доступна новая версия'}
      </h2>
      <p>Новая версия установится автоматически. Pylarix закроется на время установки и запустится снова.</p>
      {notes !== '' && (
        <section className="pylar-update-notes" tabIndex={0} aria-label="Изменения в новой версии">
          <h3>Что нового</h3>
          {noteParagraphs(notes).map((lines, index) => (
            <p key={index}>
              {lines.map((line, at) => (
                <Fragment key={at}>
                  {at > 0 && <br />}
                  {line}
                </Fragment>
              ))}
            </p>
          ))}
        </section>
      )}
      {busy && (
        <div className="pylar-update-state" role="status">
          <p>{updatePhaseText(state)}</p>
          {(downloading || state.phase === 'verifying') && (
            <div
              className="pylar-update-progress"
              role="progressbar"
              aria-label="Загрузка обновления"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={barValue ?? undefined}
            >
              {barValue !== null && <span style={{ width: `${barValue}%` }} />}
            </div>
          )}
          {downloading && (
            <p className="pylar-update-size">
              {megabytes(state.downloaded)} МБ{state.total !== null && ` из ${megabytes(state.total)} МБ`}
              {percent !== null && ` · ${percent}%`}
            </p>
          )}
        </div>
      )}
      {state.error && (
        <p className="updates-error" role="alert">
          {state.error}
        </p>
      )}
      <div className="pylar-update-actions">
        <button type="button" disabled={busy} onClick={() => controller.dismiss()}>
          Позже
        </button>
        <button type="button" className="primary" disabled={busy || state.phase === 'complete'} onClick={() => void controller.install()}>
          {busy ? 'Обновляем…' : state.phase === 'error' ? 'Повторить обновление' : 'Обновить'}
        </button>
      </div>
      <p className="updates-caption">Устанавливаются только пакеты с проверенной цифровой подписью Pylarix.</p>
    </dialog>
  );
}

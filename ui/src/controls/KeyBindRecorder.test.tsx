import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { KeyBindRecorder, recordingHint } from './KeyBindRecorder';

const flush = () => act(async () => {});

function Holder({ start, visual, changes }: { start: string; visual: boolean; changes: string[] }) {
  const [value, setValue] = useState(start);
  return (
    <KeyBindRecorder
      label="Клавиша"
      value={value}
      visual={visual}
      onChange={(text) => {
        changes.push(text);
        setValue(text);
      }}
    />
  );
}

function renderRecorder({ start = '', visual = false, core = true } = {}) {
  const bridge = core ? FakeBridge.install() : undefined;
  if (bridge) bridge.commands.binding_recording = () => null;
  const changes: string[] = [];
  const view = render(<Holder start={start} visual={visual} changes={changes} />);
  const field = screen.getByRole('textbox', { name: 'Клавиша' }) as HTMLInputElement;
  const toggle = () => screen.getByRole('button', { name: /^(Bind|Отмена)$/ }) as HTMLButtonElement;
  const hint = () => document.querySelector('.key-bind-hint')!.textContent;
  const reports = () => bridge!.callsOf('binding_recording').map((call) => call.args.recording);
  const startRecording = async () => {
    fireEvent.click(toggle());
    await flush();
  };
  return { bridge, changes, view, field, toggle, hint, reports, startRecording };
}

const press = (field: HTMLElement, code: string, extra: Partial<KeyboardEventInit> = {}) =>
  fireEvent.keyDown(field, { code, key: extra.key ?? code, ...extra });

afterEach(() => vi.useRealTimers());

describe('KeyBindRecorder recording', () => {
  it('starts through the core, takes the focus and shows the hint', async () => {
    const { field, toggle, hint, reports, startRecording, bridge } = renderRecorder();
    expect(field.value).toBe('Не назначено');
    await startRecording();
    expect(reports()).toEqual([true]);
    const id = bridge!.callsOf('binding_recording')[0].args.id as string;
    expect(id.length).toBeGreaterThan(0);
    expect(new TextEncoder().encode(id).length).toBeLessThanOrEqual(120);
    expect(field.value).toBe('Нажми сочетание…');
    expect(document.activeElement).toBe(field);
    expect(toggle().textContent).toBe('Отмена');
    expect(toggle().getAttribute('aria-pressed')).toBe('true');
    expect(hint()).toBe(recordingHint);
  });

  it('two recorders of one document report different ids', async () => {
    const bridge = FakeBridge.install();
    bridge.commands.binding_recording = () => null;
    render(
      <>
        <KeyBindRecorder label="Первая" value="" onChange={() => undefined} />
        <KeyBindRecorder label="Вторая" value="" onChange={() => undefined} />
      </>,
    );
    for (const button of screen.getAllByRole('button', { name: 'Bind' })) {
      fireEvent.click(button);
      await flush();
    }
    const ids = bridge.callsOf('binding_recording').filter((call) => call.args.recording).map((call) => call.args.id);
    expect(new Set(ids).size).toBe(2);
  });

  it('is disabled while the start is in flight and says why a start failed', async () => {
    const { bridge, toggle, hint, field } = renderRecorder();
    const reply = deferred<null>();
    bridge!.commands.binding_recording = () => reply.promise;
    fireEvent.click(toggle());
    await flush();
    expect(toggle().disabled).toBe(true);
    await act(async () => reply.reject('Окно назначения клавиш недоступно'));
    expect(hint()).toBe('Не удалось начать Bind: Окно назначения клавиш недоступно');
    expect(toggle().disabled).toBe(false);
    expect(field.value).toBe('Не назначено');
  });

  it.each<[string, (r: ReturnType<typeof renderRecorder>) => Promise<void> | void]>([
    ['the field loses the focus', ({ field }) => void fireEvent.blur(field)],
    ['"Отмена"', ({ toggle }) => void fireEvent.click(toggle())],
    ['Escape', ({ field }) => void press(field, 'Escape')],
    ['a committed key', ({ field }) => void press(field, 'KeyK', { ctrlKey: true })],
    ['Backspace', ({ field }) => void press(field, 'Backspace')],
    ['the control going away', ({ view }) => view.unmount()],
  ])('reports the end to the core when %s', async (_, act) => {
    const recorder = renderRecorder();
    await recorder.startRecording();
    await act(recorder);
    await flush();
    expect(recorder.reports()).toEqual([true, false]);
    expect(recorder.bridge!.callsOf('binding_recording').map((call) => call.args.id)).toEqual([
      recorder.bridge!.calls[0].args.id,
      recorder.bridge!.calls[0].args.id,
    ]);
  });

  it('a modifier alone keeps waiting without a message and the recording stops by itself after 60 s', async () => {
    vi.useFakeTimers();
    const { field, hint, reports, startRecording, changes, toggle } = renderRecorder();
    await startRecording();
    press(field, 'ShiftLeft', { shiftKey: true });
    expect(hint()).toBe(recordingHint);
    await act(async () => vi.advanceTimersByTime(59_999));
    expect(reports()).toEqual([true]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(reports()).toEqual([true, false]);
    expect(toggle().textContent).toBe('Bind');
    expect(changes).toEqual([]);
  });

  it('a failed end report is ignored', async () => {
    const { bridge, field, startRecording, changes, toggle } = renderRecorder();
    await startRecording();
    bridge!.commands.binding_recording = () => {
      throw 'Назначение занято';
    };
    press(field, 'KeyQ');
    await flush();
    expect(changes).toEqual(['Q']);
    expect(toggle().textContent).toBe('Bind');
  });

  it('records outside the application without the core', async () => {
    const { field, startRecording, changes } = renderRecorder({ core: false });
    await startRecording();
    press(field, 'KeyW', { altKey: true });
    expect(changes).toEqual(['Alt+W']);
  });
});

describe('KeyBindRecorder keys', () => {
  type Press = { code: string; key?: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean; metaKey?: boolean };
  it.each<{ name: string; visual: boolean; presses: Press[]; changes: string[]; message?: string; recording: boolean }>([
    {
      name: 'a Russian layout still gives the Latin letter',
      visual: false,
      presses: [{ code: 'KeyA', key: 'Ф', ctrlKey: true, shiftKey: true }],
      changes: ['Ctrl+Shift+A'],
      recording: false,
    },
    {
      name: 'Alt, Ctrl and F5 in any order give Ctrl+Alt+F5',
      visual: false,
      presses: [
        { code: 'AltLeft', altKey: true },
        { code: 'ControlRight', altKey: true, ctrlKey: true },
        { code: 'F5', altKey: true, ctrlKey: true },
      ],
      changes: ['Ctrl+Alt+F5'],
      recording: false,
    },
    { name: 'Tab in normal mode', visual: false, presses: [{ code: 'Tab' }], changes: ['Tab'], recording: false },
    {
      name: 'Tab refused in visual mode',
      visual: true,
      presses: [{ code: 'Tab' }],
      changes: [],
      message: 'Буква, цифра, F1–F24, Space или Mouse4/Mouse5.',
      recording: true,
    },
    { name: 'a numpad key refused in normal mode', visual: false, presses: [{ code: 'Numpad5' }], changes: [], message: 'Эта клавиша не поддерживается.', recording: true },
    { name: 'Backspace clears in normal mode', visual: false, presses: [{ code: 'Backspace' }], changes: [''], recording: false },
    { name: 'Delete clears in visual mode', visual: true, presses: [{ code: 'Delete' }], changes: [''], recording: false },
    { name: 'Escape cancels', visual: true, presses: [{ code: 'Escape' }], changes: [], recording: false },
    {
      name: 'the Windows key is refused in visual mode',
      visual: true,
      presses: [{ code: 'MetaLeft', key: 'Meta', metaKey: true }],
      changes: [],
      message: 'Выбери сочетание без Windows.',
      recording: true,
    },
    {
      name: 'a letter with the Windows key held is refused in normal mode',
      visual: false,
      presses: [{ code: 'KeyD', metaKey: true }],
      changes: [],
      message: 'Выбери сочетание без Windows.',
      recording: true,
    },
    {
      name: 'Ctrl+Shift+X refused in visual mode',
      visual: true,
      presses: [{ code: 'KeyX', ctrlKey: true, shiftKey: true }],
      changes: [],
      message: 'Ctrl+Shift+X зарезервирована для экстренного скрытия.',
      recording: true,
    },
    { name: 'Ctrl+Shift+X taken in normal mode', visual: false, presses: [{ code: 'KeyX', ctrlKey: true, shiftKey: true }], changes: ['Ctrl+Shift+X'], recording: false },
    {
      name: 'after a refusal the next key still records',
      visual: true,
      presses: [{ code: 'Tab' }, { code: 'Space', shiftKey: true }],
      changes: ['Shift+Space'],
      recording: false,
    },
  ])('$name', async ({ visual, presses, changes, message, recording }) => {
    const recorder = renderRecorder({ visual, start: 'F8' });
    await recorder.startRecording();
    for (const each of presses) press(recorder.field, each.code, each);
    await flush();
    expect(recorder.changes).toEqual(changes);
    expect(recorder.toggle().textContent).toBe(recording ? 'Отмена' : 'Bind');
    expect(recorder.hint()).toBe(message ?? (recording ? recordingHint : ''));
  });

  it('a key press stops its default action and its travel up the page', async () => {
    const heard = vi.fn();
    const bridge = FakeBridge.install();
    bridge.commands.binding_recording = () => null;
    render(
      <div onKeyDown={heard}>
        <KeyBindRecorder label="Клавиша" value="" onChange={() => undefined} />
      </div>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Bind' }));
    await flush();
    const pressed = fireEvent.keyDown(screen.getByRole('textbox'), { code: 'Tab', key: 'Tab' });
    expect(pressed).toBe(false);
    expect(heard).not.toHaveBeenCalled();
  });

  it.each<[boolean, number, string[]]>([
    [true, 3, ['Ctrl+Mouse4']],
    [true, 4, ['Ctrl+Mouse5']],
    [false, 3, []],
  ])('visual mode %s: mouse button %i records %j', async (visual, button, changes) => {
    const recorder = renderRecorder({ visual });
    await recorder.startRecording();
    const pressed = fireEvent.mouseDown(recorder.field, { button, ctrlKey: true });
    expect(recorder.changes).toEqual(changes);
    expect(pressed).toBe(!visual);
  });

  it('in visual mode the side buttons never navigate, recording or not', () => {
    const { field } = renderRecorder({ visual: true });
    expect(fireEvent.mouseDown(field, { button: 3 })).toBe(false);
    expect(fireEvent.mouseUp(field, { button: 4 })).toBe(false);
    expect(fireEvent(field, new MouseEvent('auxclick', { button: 3, bubbles: true, cancelable: true }))).toBe(false);
  });

  it('keys outside a recording do nothing', () => {
    const { field, changes } = renderRecorder();
    press(field, 'KeyA');
    press(field, 'Backspace');
    expect(changes).toEqual([]);
  });

  it('"✕" clears the assignment and is absent without one', async () => {
    const { changes } = renderRecorder({ start: 'Ctrl+K' });
    fireEvent.click(screen.getByRole('button', { name: '✕' }));
    expect(changes).toEqual(['']);
    expect(screen.queryByRole('button', { name: '✕' })).toBeNull();
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe('Не назначено');
  });

  it('disabled: neither button works', () => {
    FakeBridge.install();
    render(<KeyBindRecorder label="Клавиша" value="F1" disabled onChange={() => undefined} />);
    expect((screen.getByRole('button', { name: 'Bind' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '✕' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeVisualCore } from '../test/visualCore';
import { MainView } from './MainView';

// a whole main view takes a while to draw on a busy machine
configure({ asyncUtilTimeout: 15_000 });

// The visual pages in the main view: one provider for all of them.

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
});
afterEach(() => {
  vi.unstubAllGlobals();
});

function core() {
  const bridge = fakeVisualCore({ hotkey: 'F7', compareHotkey: 'Ctrl+F11', zoom: true });
  bridge.commands.experience_set = () => null;
  bridge.commands.set_hotkeys = () => null;
  bridge.commands.startup_status = () => ({ enabled: false, message: '' });
  return bridge;
}

const slot = (module: string) => document.querySelector(`.module-slot[data-module="${module}"]`)!;

describe('visual pages in the main view', () => {
  it('the settings page lists the zoom keys of the shared configuration, and follows its changes', async () => {
    core();
    render(<MainView query={{ experience: 'story', tab: 'config' }} />);
    const keyOf = (label: string) =>
      Array.from(slot('config').querySelectorAll('.all-hotkeys li')).find((item) => item.firstElementChild?.textContent === label)?.querySelector('kbd')?.textContent;
    await waitFor(() => expect(keyOf('Zoom')).toBe('F7'));
    expect(keyOf('Оригинал изображения')).toBe('Ctrl+F11');

    // an edit on the zoom page reaches the list
    fireEvent.click(slot('zoom').querySelector('.zoom-key-presets button')!);
    expect(keyOf('Zoom')).toBe('F8');
  });

  it('Color Studio and the zoom page share one configuration; competitive shows neither', async () => {
    const bridge = core();
    const view = render(<MainView query={{ experience: 'story', tab: 'zoom' }} />);
    await waitFor(() => expect((screen.getByRole('checkbox', { name: 'Подготовить Zoom по кнопке' }) as HTMLInputElement).checked).toBe(true));
    const sharpness = () => slot('zoom').querySelector<HTMLInputElement>('[data-setting-label="Резкость"] input[type="number"]')!.value;
    fireEvent.click(slot('vision').querySelector<HTMLButtonElement>('.visual-presets button')!);
    // "Сочный" sets sharpness 20
    expect(sharpness()).toBe('20');
    expect(bridge.callsOf('get_zoom_settings')).toHaveLength(1);
    view.unmount();

    render(<MainView query={{ experience: 'competitive', tab: 'home' }} />);
    await act(async () => {});
    expect(slot('zoom').firstElementChild).toBeNull();
    expect(slot('vision').querySelector('.color-studio')).toBeNull();
  });
});

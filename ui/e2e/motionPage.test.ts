import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { newPage, screenshots, useBuiltPage, type Opened } from './builtPageHarness';
import { coreCalls, installFakeCore } from './fakeCore';
import { settled } from './pages';

// The motion smoothing page in the browser, over the stand-in core with the motion engine's
// commands answered in the page: a window list and an engine that runs once started.

const built = useBuiltPage(async (context) => {
  await installFakeCore(context);
  await context.addInitScript(() => {
    const core = window.__PYLARIX__!;
    const invoke = core.invoke.bind(core);
    const stopped = { running: false, visible: false, fps: 0, originals: 0, submitMs: 0, error: 0, message: '' };
    let status = stopped;
    core.invoke = (cmd, args) => {
      if (cmd === 'get_generation_targets') {
        void invoke(cmd, args);
        return Promise.resolve([
          { id: '4242', pid: 7, title: 'Cyberpunk 2077' },
          { id: '5151', pid: 8, title: 'Forza Horizon 5' },
        ]);
      }
      if (cmd === 'get_generation_status') return Promise.resolve(status);
      if (cmd === 'start_frame_generation')
        status = { running: true, visible: true, fps: 59.94, originals: 18234, submitMs: 1.274, error: 0, message: 'Сглаживание активно · 180° затвор' };
      if (cmd === 'stop_frame_generation') status = stopped;
      return invoke(cmd, args);
    };
  });
});

async function motionPage(theme: string): Promise<Opened> {
  const { page, errors } = await newPage(built);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(built.origin + '/index.html');
  await page.evaluate((chosen) => {
    localStorage.clear();
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen }));
  }, theme);
  await page.goto(built.origin + '/index.html?experience=all&tab=framegen');
  await page.waitForSelector('.motion-page');
  return { page, errors };
}

describe('motion smoothing page in the browser', () => {
  it.each(['dark', 'light'])('starts on the chosen window and shows the engine live, in the %s theme', async (theme) => {
    const { page, errors } = await motionPage(theme);
    const target = page.getByRole('combobox', { name: 'Окно для сглаживания движения' });
    await expect.poll(() => target.inputValue()).toBe('4242');
    await page.getByRole('combobox', { name: 'Целевая частота' }).selectOption('144');
    await page.getByRole('button', { name: 'Включить сглаживание движения' }).click();
    await expect.poll(() => page.textContent('.motion-page [role="status"]')).toBe('Сглаживание активно · 180° затвор');
    expect((await coreCalls(page, 'start_frame_generation')).map((call) => call.args)).toEqual([{ target: '4242', sourceFps: 144, multiplier: 2 }]);
    expect(await page.textContent('.telemetry-table')).toContain('59.9 FPS');
    expect(await target.isDisabled()).toBe(true);

    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `motion-${theme}.png`) });
    await page.evaluate(() => document.querySelector('.velk-content')!.scrollTo(0, 1e6));
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `motion-${theme}-end.png`) });

    await page.getByRole('button', { name: 'Выключить' }).click();
    await expect.poll(() => page.textContent('.motion-page [role="status"]')).toBe('Сглаживание движения остановлено. Прямой вывод игры восстановлен.');
    expect(await target.isDisabled()).toBe(false);
    expect(errors).toEqual([]);
    await page.close();
  });
});

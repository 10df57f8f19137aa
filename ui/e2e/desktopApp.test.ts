import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, dist, heard, invoke, listen, openWindow, screenshots, useRealCore, violations, type BridgeInPage, type Outcome, type PageWindow } from './desktopHarness';
import { settled } from './pages';
import { pageScriptHashSource } from './staticServer';

useRealCore();

const startupMessage = 'Запуск в трей после входа в Windows. Разрешение также можно отключить в «Автозагрузке» Windows.';

describe('the windows of the real core', () => {
  it('load the main document under the security policy, inside the desktop application', async () => {
    // the address the program printed is the main window's
    const main = (await currentCore().windows()).find((each) => each.label === 'main');
    expect(main?.url).toBe(currentCore().mainUrl);
    const { page, response, errors, policyMessages } = await openWindow('main');
    const policy = response.headers()['content-security-policy'];
    expect(policy).toContain(`script-src 'self' ${pageScriptHashSource(dist)};`);
    expect(policy).toContain(`connect-src ipc: ws://127.0.0.1:${currentCore().port};`);
    expect(await page.title()).toBe('Pylarix — precision toolkit');
    expect(await page.evaluate(() => (window as unknown as { __PYLARIX__?: BridgeInPage }).__PYLARIX__?.inDesktopApp)).toBe(true);
    await page.waitForSelector('.experience-menu');
    expect(await violations(page)).toEqual([]);
    expect(policyMessages).toEqual([]);
    expect(errors).toEqual([]);

    // the policy is in force: an inline script is refused and reported
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.head.append(script);
    });
    await expect.poll(() => violations(page)).toEqual(['script-src-elem inline']);
    expect(await page.evaluate(() => (window as unknown as { inlineRan?: boolean }).inlineRan)).toBeUndefined();
  });

  it.each([
    ['fps-overlay', 'HudOverlayView'],
    ['clock-overlay', 'ClockOverlayView'],
    ['effects-overlay', 'FocusOverlayView'],
  ])('show the %s window its own view on a transparent document, inside the desktop application', async (label, view) => {
    const { page, errors, policyMessages } = await openWindow(label);
    const placeholder = page.locator('[data-view]');
    expect(await placeholder.getAttribute('data-view')).toBe(view);
    expect(await placeholder.getAttribute('data-desktop-app')).toBe('true');
    expect(await page.evaluate(() => document.documentElement.classList.contains('overlay-surface'))).toBe(true);
    expect(await violations(page)).toEqual([]);
    expect(policyMessages).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('commands through the core', () => {
  it.each<[string, string, Record<string, unknown>, Outcome]>([
    ['main', 'startup_status', {}, { ok: { enabled: false, message: startupMessage } }],
    ['main', 'no_such_command', {}, { err: 'Command no_such_command not found' }],
    ['main', 'plugin:app|version', {}, { ok: '1.4.1' }],
    ['main', 'plugin:global-shortcut|register', { shortcut: 'Ctrl+K' }, { err: 'Command plugin:global-shortcut|register not allowed by ACL' }],
    // the application's commands are open to every window; the operation checks its caller
    ['overlay', 'startup_status', {}, { err: 'Откройте настройки Pylarix' }],
    ['effects-overlay', 'startup_set', { enabled: true }, { err: 'Откройте настройки Pylarix' }],
  ])('from %s: %s answers', async (label, cmd, args, outcome) => {
    const { page } = await openWindow(label);
    expect(await invoke(page, cmd, args)).toEqual(outcome);
  });

  // Arguments that the page's JSON.stringify writes and the core's reader refuses: each request is
  // answered with the reader's text, and the command does not run.
  it.each([
    ['an unpaired surrogate', 'surrogate', 'unexpected end of hex escape at line 1 column 19'],
    ['130 nested arrays', 'deep', 'recursion limit exceeded at line 1 column 139'],
    ['1e400', 'huge', 'number out of range at line 1 column 16'],
  ])('arguments holding %s are answered with the reader\'s refusal', async (_, kind, error) => {
    const { page } = await openWindow('main');
    const outcome = await page.evaluate((which) => {
      const nested = (depth: number): unknown => (depth === 0 ? 1 : [nested(depth - 1)]);
      const raw = (JSON as unknown as { rawJSON(text: string): unknown }).rawJSON;
      const enabled = which === 'surrogate' ? '\ud83d' : which === 'deep' ? nested(130) : raw('1e400');
      const bridge = (window as unknown as { __PYLARIX__: BridgeInPage }).__PYLARIX__;
      return (bridge.invoke('startup_set', { enabled }) as Promise<unknown>).then(
        (ok): Outcome => ({ ok }),
        (err): Outcome => ({ err }),
      );
    }, kind);
    expect(outcome).toEqual({ err: `invalid args for command \`startup_set\`: ${error}` });
    expect(await invoke(page, 'startup_status')).toEqual({ ok: { enabled: false, message: startupMessage } });
  });

  it('after a message too big for the channel the bridge connects again under the same window, with its listeners', async () => {
    const { page } = await openWindow('main');
    // two listeners, each noting the event id every delivery carries
    const listenerIds = await page.evaluate(async () => {
      const own = window as unknown as { __PYLARIX__: BridgeInPage; __deliveries: Record<string, unknown[]> };
      own.__deliveries = {};
      const subscribe = (name: string) => {
        own.__deliveries[name] = [];
        const handler = own.__PYLARIX__.transformCallback((message) => {
          const { id, payload } = message as { id: number; payload: unknown };
          own.__deliveries[name].push([id, payload]);
        }, false);
        return own.__PYLARIX__.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler }) as Promise<number>;
      };
      return { kept: await subscribe('e2e-kept'), ended: await subscribe('e2e-ended') };
    });
    const deliveries = (name: string) =>
      page.evaluate((event) => (window as unknown as { __deliveries: Record<string, unknown[]> }).__deliveries[event], name);

    const outcome = await page.evaluate(() => {
      const bridge = (window as unknown as { __PYLARIX__: BridgeInPage }).__PYLARIX__;
      return (bridge.invoke('startup_status', { pad: 'x'.repeat((64 << 20) + 16) }) as Promise<unknown>).then(
        (ok): Outcome => ({ ok }),
        (err): Outcome => ({ err }),
      );
    });
    expect(outcome).toEqual({ err: 'IPC connection closed' });
    await expect.poll(() => invoke(page, 'startup_status')).toEqual({ ok: { enabled: false, message: startupMessage } });

    // the listeners were registered again: both hear, under the ids the page was given
    expect(await invoke(page, 'plugin:event|emit', { event: 'e2e-kept', payload: 1 })).toEqual({ ok: null });
    expect(await invoke(page, 'plugin:event|emit', { event: 'e2e-ended', payload: 1 })).toEqual({ ok: null });
    await expect.poll(() => deliveries('e2e-ended')).toEqual([[listenerIds.ended, 1]]);
    expect(await deliveries('e2e-kept')).toEqual([[listenerIds.kept, 1]]);
    // the page's own id still ends a listener
    expect(await invoke(page, 'plugin:event|unlisten', { event: 'e2e-ended', eventId: listenerIds.ended })).toEqual({ ok: null });
    expect(await invoke(page, 'plugin:event|emit', { event: 'e2e-ended', payload: 2 })).toEqual({ ok: null });
    expect(await invoke(page, 'plugin:event|emit', { event: 'e2e-kept', payload: 2 })).toEqual({ ok: null });
    await expect.poll(() => deliveries('e2e-kept')).toEqual([[listenerIds.kept, 1], [listenerIds.kept, 2]]);
    expect(await deliveries('e2e-ended')).toEqual([[listenerIds.ended, 1]]);
  });

  it('a change made by one command is what the next one reads', async () => {
    const { page } = await openWindow('main');
    expect(await invoke(page, 'startup_set', { enabled: true })).toEqual({ ok: { enabled: true, message: startupMessage } });
    expect(await invoke(page, 'startup_status')).toEqual({ ok: { enabled: true, message: startupMessage } });
    // refused elsewhere, and the entry stays
    const { page: overlay } = await openWindow('overlay');
    expect(await invoke(overlay, 'startup_set', { enabled: false })).toEqual({ err: 'Откройте настройки Pylarix' });
    expect(await invoke(page, 'startup_set', { enabled: false })).toEqual({ ok: { enabled: false, message: startupMessage } });
    expect(await invoke(page, 'startup_status')).toEqual({ ok: { enabled: false, message: startupMessage } });
  });
});

describe('events and storage between windows', () => {
  it('an event sent to one window reaches only that window', async () => {
    const pages = {
      main: (await openWindow('main')).page,
      overlay: (await openWindow('overlay')).page,
      fps: (await openWindow('fps-overlay')).page,
    };
    for (const page of Object.values(pages)) {
      await listen(page, 'e2e-ping');
      await listen(page, 'e2e-fence');
    }
    expect(
      await invoke(pages.main, 'plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'overlay' }, event: 'e2e-ping', payload: { n: 1 } }),
    ).toEqual({ ok: null });
    // every document hears the fence after anything sent to it before
    expect(await invoke(pages.fps, 'plugin:event|emit', { event: 'e2e-fence', payload: 'done' })).toEqual({ ok: null });
    for (const page of Object.values(pages)) await expect.poll(() => heard(page, 'e2e-fence')).toEqual(['done']);
    expect(await heard(pages.overlay, 'e2e-ping')).toEqual([{ n: 1 }]);
    expect(await heard(pages.main, 'e2e-ping')).toEqual([]);
    expect(await heard(pages.fps, 'e2e-ping')).toEqual([]);
  });

  it('web storage written in one window is read and announced in another', async () => {
    const main = (await openWindow('main')).page;
    const overlay = (await openWindow('overlay')).page;
    expect(new URL(main.url()).origin).toBe(new URL(overlay.url()).origin);
    await overlay.evaluate(() => {
      const seen: { key: string | null; value: string | null }[] = [];
      (window as unknown as PageWindow).__storage = seen;
      addEventListener('storage', (event) => seen.push({ key: event.key, value: event.newValue }));
    });
    await main.evaluate(() => localStorage.setItem('pylar-nav-drawers', '["visual"]'));
    await expect
      .poll(() => overlay.evaluate(() => (window as unknown as PageWindow).__storage))
      .toEqual([{ key: 'pylar-nav-drawers', value: '["visual"]' }]);
    expect(await overlay.evaluate(() => localStorage.getItem('pylar-nav-drawers'))).toBe('["visual"]');
    await overlay.evaluate(() => localStorage.setItem('pylar-quick-start', '{"hidden":true,"done":[]}'));
    // another renderer's writes arrive a moment later
    await expect.poll(() => main.evaluate(() => localStorage.getItem('pylar-quick-start'))).toBe('{"hidden":true,"done":[]}');
  });

  it('quits with its pages connected, which then see the channel closed', async () => {
    const { page } = await openWindow('main');
    expect(await invoke(page, 'plugin:app|name')).toEqual({ ok: 'Pylarix' });
    expect(await currentCore().stop()).toBe(0);
    await expect.poll(() => invoke(page, 'plugin:app|name')).toEqual({ err: 'IPC connection closed' });
  });
});

const navItems = (page: Page) => page.locator('.nav-drawer-item').evaluateAll((items) => items.map((item) => item.getAttribute('data-module')));

describe('categories with the real core', () => {
  it('the chooser greets at load; a choice and the way back reach the core, which tells every window', async () => {
    const { page, errors } = await openWindow('main');
    const overlay = (await openWindow('overlay')).page;
    await listen(overlay, 'experience-changed');
    await page.waitForSelector('.experience-menu');
    expect(await invoke(overlay, 'experience_get')).toEqual({ ok: 'all' });

    await page.click('.experience-choice[data-category="story"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
    expect(await invoke(overlay, 'experience_get')).toEqual({ ok: 'story' });
    expect(await page.textContent('.home-hero h1')).toBe('Сюжетные игры');
    expect(await page.isVisible('.quick-start')).toBe(true);
    expect(await navItems(page)).toEqual(['effects', 'vision', 'framegen', 'screenfit', 'crosshair', 'zoom', 'fps', 'optimizer']);
    await page.click('.nav-drawer-item[data-module="zoom"]');
    expect(await page.textContent('.module-slot:not([hidden]) h1')).toBe('Zoom 2 Выключено');

    await page.click('.category-back');
    await page.waitForSelector('.experience-menu');
    expect(await invoke(overlay, 'experience_get')).toEqual({ ok: 'all' });
    expect(await page.locator('.nav-drawer').count()).toBe(0);
    await expect.poll(() => heard(overlay, 'experience-changed')).toEqual(['story', 'all']);

    await page.click('.experience-choice[data-category="competitive"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
    expect(await invoke(page, 'experience_get')).toEqual({ ok: 'competitive' });
    expect(await page.isVisible('.quick-start')).toBe(false);
    expect(await page.locator('.module-slot[data-module="zoom"] *').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it('a choice the core refuses shows its text and changes nothing', async () => {
    // the main view under the crosshair window's address: the core answers for that window
    const { page } = await openWindow('overlay', '');
    await page.click('.experience-choice[data-category="story"]');
    await expect
      .poll(() => page.textContent('.experience-status'))
      .toBe('Не удалось сменить категорию: Выбор категории доступен в главном окне');
    expect(await page.isVisible('.experience-menu')).toBe(true);
    expect(await page.locator('.experience-workspace').count()).toBe(0);
    expect(await invoke(page, 'experience_get')).toEqual({ ok: 'all' });
  });

  it.each(['dark', 'light'])('the chooser and the story home in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main');
    await page.evaluate((chosen) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen })), theme);
    await page.reload();
    await page.waitForSelector('.experience-menu');
    expect(await page.getAttribute('.velk-shell', 'class')).toBe(`velk-shell theme-${theme}`);
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `core-chooser-${theme}.png`) });

    await page.click('.experience-choice[data-category="story"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
    expect(await invoke(page, 'experience_get')).toEqual({ ok: 'story' });
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `core-home-${theme}.png`) });
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

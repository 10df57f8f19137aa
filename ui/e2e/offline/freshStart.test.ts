import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { networkInterfaces, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { categoryModules } from '../../src/main/navigation';
import { currentCore, openWindow, useRealCore } from '../desktopHarness';
import { windowsExecutable } from '../realCore';
import { storeCloudConnection } from '../webService';

// The program on a fresh platform state, with every page of every window opened, reaches no
// host: it looks up no name and connects nowhere but loopback, and its online pages say that
// there is no connection. The file runs in a network namespace of its own (scripts/run-tests.mjs
// starts this project under `unshare -rn`), so nothing could leave the machine anyway; the
// guard of scripts/loopback_only.c, preloaded into the program, writes down every lookup and
// every connection it refuses, so that an attempt shows even though it could not succeed.

const work = mkdtempSync(join(tmpdir(), 'pylarix-offline-'));
const guard = join(work, 'loopback_only.so');
const log = join(work, 'network.log');
const attempts = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((line) => line !== '') : []);

beforeAll(() => {
  const interfaces = Object.keys(networkInterfaces()).filter((name) => name !== 'lo');
  if (interfaces.length > 0) {
    throw new Error(`these tests run in a network namespace with loopback alone (unshare -rn), not beside ${interfaces.join(', ')}`);
  }
  const source = fileURLToPath(new URL('../../../scripts/loopback_only.c', import.meta.url));
  const built = spawnSync('cc', ['-shared', '-fPIC', '-O2', '-o', guard, source, '-ldl'], { stdio: 'inherit' });
  if (built.status !== 0) throw new Error(`the loopback guard did not build (${built.error?.message ?? `exit ${built.status}`})`);
  // The guard writes down a lookup where it is preloaded.
  spawnSync('getent', ['ahosts', 'pylarix-probe.invalid'], { env: { ...process.env, LD_PRELOAD: guard, PYLARIX_NETWORK_LOG: log } });
  expect(attempts()).toEqual(['name pylarix-probe.invalid']);
  rmSync(log);
});
afterAll(() => rmSync(work, { recursive: true, force: true }));

useRealCore(() => ({ environment: { LD_PRELOAD: guard, PYLARIX_NETWORK_LOG: log } }));

// The pages of the main window in every category, the settings among them.
const mainPages: [string, string][] = (['all', 'story', 'competitive'] as const).flatMap((category) =>
  [...categoryModules[category], 'config'].map((module): [string, string] => [category, module]),
);

describe.skipIf(Boolean(windowsExecutable()))('a fresh start reaches no host', () => {
  it('every page opened: no name looked up, no connection beyond loopback, and the online pages say so', async () => {
    // A user who signed in: the cloud asks the maker's service too.
    storeCloudConnection(currentCore(), 'player-one', 'token-one');
    const { page, errors } = await openWindow('main');
    for (const [category, module] of mainPages) {
      await page.goto(new URL(`?experience=${category}&tab=${module}`, page.url()).toString());
      await page.waitForSelector(`.module-slot[data-module="${module}"]:not([hidden])`);
      const slot = page.locator(`.module-slot[data-module="${module}"]`);
      if (category === 'all' && module === 'vision') {
        const library = slot.getByRole('region', { name: 'Библиотека сообщества' });
        await library.getByRole('button', { name: 'Открыть' }).click();
        await expect.poll(() => library.locator('.community-error').textContent()).toBe('Нет связи с библиотекой. Проверьте интернет');
      }
      if (category === 'all' && module === 'cloud') {
        await slot.getByRole('button', { name: 'История копий' }).click();
        await expect.poll(() => slot.locator('.cloud-status').textContent()).toBe('Нет связи с облаком');
      }
      if (module === 'changelog') {
        await slot.getByText('Локальная копия из этой версии приложения').waitFor({ timeout: 20_000 });
      }
      if (category === 'all' && module === 'config') {
        await slot.getByRole('button', { name: 'Проверить обновления' }).click();
        await slot
          .locator('.updates-card .updates-error')
          .filter({ hasText: 'Не удалось проверить обновления. Проверьте подключение к интернету и повторите попытку.' })
          .waitFor({ timeout: 30_000 });
      }
    }
    // Every other window's view.
    for (const window of await currentCore().windows()) {
      if (window.label === 'main') continue;
      const opened = await openWindow(window.label);
      expect(opened.errors, window.label).toEqual([]);
    }
    expect(errors).toEqual([]);
    expect(existsSync(join(currentCore().stateFolder, 'network-names'))).toBe(false);

    // Its exit step too, and whatever its children did.
    expect(await currentCore().stop()).toBe(0);
    expect(attempts()).toEqual([]);
  });
});

// What a test stores protected for the Windows program (the cloud connection), protected the way
// the program opens it: by the system's CryptProtectData in the program's own prefix, through the
// Windows build's protect_for_user.exe (tests/app/win32/), run beside the running program.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { inject } from 'vitest';
import { programBuildFolder } from '../realCore';
import { wine, windowsPath, wineEnvironment } from './winePrefix';

export function protectInPrefix(prefix: string, plain: Buffer, file: string): void {
  const tool = join(programBuildFolder(), 'tests/app/win32/protect_for_user.exe');
  if (!existsSync(tool)) throw new Error(`the Windows build has no ${tool}: build it first`);
  const environment = { ...process.env, ...wineEnvironment(inject('loopbackGuard')), WINEPREFIX: prefix };
  const run = spawnSync(wine, [tool, windowsPath(file)], { env: environment, input: plain, encoding: 'utf8', timeout: 60_000 });
  if (run.status !== 0 || !existsSync(file)) {
    throw new Error(`protect_for_user did not protect ${file} (${run.error?.message ?? `exit ${run.status}`}): ${run.stderr}`);
  }
}

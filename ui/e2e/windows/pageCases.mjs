// Runs the page's cases against the real program (e2e/desktop*.test.ts) with the Windows program
// under wine behind them (PYLARIX_WINDOWS_EXE), but for those that cannot pass there (notUnderWine.mjs).
// The files that switch display modes or set gamma ramps run on a display where those are real
// (tests/shell/xorg-dummy-session: Xorg with the dummy video driver), the rest on the display the
// run has, if any. With --all it runs every case, those included; with --list it only names the
// cases it would run.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { notUnderWine, onRealDisplay } from './notUnderWine.mjs';

if (!process.env.PYLARIX_WINDOWS_EXE) {
  console.error('pageCases: PYLARIX_WINDOWS_EXE names no Windows program');
  process.exit(2);
}
const all = process.argv.includes('--all');
const list = process.argv.includes('--list');
const rest = process.argv.slice(2).filter((arg) => arg !== '--all' && arg !== '--list');

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const filter = [];
if (!all) {
  for (const { file, test } of notUnderWine) if (!test) filter.push('--exclude', `e2e/${file}`);
  // vitest matches a case's suite and name joined by a space
  const cases = notUnderWine.filter(({ test }) => test).map(({ suite, test }) => escaped(`${suite} ${test}`));
  if (cases.length) filter.push('-t', `^(?!(?:${cases.join('|')})$)`);
}
const workers = Number(process.env.PYLARIX_JOBS) > 0 ? Number(process.env.PYLARIX_JOBS) : 2;
const vitest = (files, more) => ['vitest', list ? 'list' : 'run', '--project', 'desktop', ...filter, ...more,
  ...(list ? [] : [`--maxWorkers=${workers}`]), ...rest, ...files];

const elsewhere = onRealDisplay.flatMap((file) => ['--exclude', `e2e/${file}`]);
const run = spawnSync('npx', vitest([], elsewhere), { stdio: 'inherit' });
let status = run.status ?? 1;

// Listing needs no display; a machine without Xorg's dummy driver skips those files (77).
const session = fileURLToPath(new URL('../../../tests/shell/xorg-dummy-session', import.meta.url));
const files = onRealDisplay.map((file) => `e2e/${file}`);
const onDisplay = list
  ? spawnSync('npx', vitest(files, []), { stdio: 'inherit' })
  : spawnSync(session, ['npx', ...vitest(files, [])], { stdio: 'inherit' });
if (onDisplay.status === 77) console.log(`pageCases: ${onRealDisplay.join(', ')} skipped: no Xorg with the dummy video driver`);
else if (onDisplay.status !== 0) status = onDisplay.status ?? 1;
process.exit(status);

// Runs the page's cases against the real program (e2e/desktop*.test.ts) with the Windows program
// under wine behind them (PYLARIX_WINDOWS_EXE), but for those that cannot pass there (notUnderWine.mjs).
// With --all it runs every case, those included; with --list it only names the cases it would run.
import { spawnSync } from 'node:child_process';
import { notUnderWine } from './notUnderWine.mjs';

if (!process.env.PYLARIX_WINDOWS_EXE) {
  console.error('pageCases: PYLARIX_WINDOWS_EXE names no Windows program');
  process.exit(2);
}
const all = process.argv.includes('--all');
const list = process.argv.includes('--list');
const rest = process.argv.slice(2).filter((arg) => arg !== '--all' && arg !== '--list');

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const args = ['vitest', list ? 'list' : 'run', '--project', 'desktop'];
if (!all) {
  for (const { file, test } of notUnderWine) if (!test) args.push('--exclude', `e2e/${file}`);
  // vitest matches a case's suite and name joined by a space
  const cases = notUnderWine.filter(({ test }) => test).map(({ suite, test }) => escaped(`${suite} ${test}`));
  if (cases.length) args.push('-t', `^(?!(?:${cases.join('|')})$)`);
}
const workers = Number(process.env.PYLARIX_JOBS) > 0 ? Number(process.env.PYLARIX_JOBS) : 2;
if (!list) args.push(`--maxWorkers=${workers}`);
args.push(...rest);
const run = spawnSync('npx', args, { stdio: 'inherit' });
process.exit(run.status ?? 1);

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkPage, type Field, type Shape, type Table } from './pageCalls';
import { buildFolder } from './realCore';

const ui = resolve(import.meta.dirname, '..');

// The functions that subscribe to an event by its name, the payload's type their type argument.
const eventSubscribers = [
  { file: '/src/shell/bridge.ts', names: ['listenEvent', 'useCoreEvent', 'useCoreState'] },
  { file: '/src/shell/visibility.ts', names: ['useCoreEventWhileShown'] },
];

// The page's copies of the core's records that it reads a reply through as unknown, checking
// each member itself: the other copies are found through the calls that name them.
const links = [
  { type: 'src/gamePanel/GamePanelView.tsx#GamePanelStatus', reply: 'game_panel_state' },
  { type: 'src/updates/updateController.ts#UpdateCheck', reply: 'updater_check' },
  { type: 'src/changelog/changelogFeed.ts#ChangelogFeed', reply: 'changelog_fetch' },
];

function coreTable(): Table {
  const program = join(buildFolder(), 'tests/app/describe_commands');
  if (!existsSync(program)) {
    throw new Error(`no ${program}: build it first (cmake --build build), or point PYLARIX_BUILD_DIR at the build folder`);
  }
  return JSON.parse(execFileSync(program, { encoding: 'utf8' })) as Table;
}

const pageSource = (file: string) => file.startsWith(`${ui}/src/`) && !/\.test\.tsx?$/.test(file) && !file.startsWith(`${ui}/src/test/`);

describe('the page and the command table', () => {
  it('calls only commands of the table, with their keys and the JSON forms of their arguments and replies', () => {
    const table = coreTable();
    const report = checkPage(table, { project: join(ui, 'tsconfig.json'), counts: pageSource, root: ui, eventSubscribers, links });
    expect(report.problems).toEqual([]);
    // the calls through the page's own helpers were followed to the names they are given
    expect(report.calls).toContainEqual({
      command: 'screenfit_confirm',
      at: [expect.stringMatching(/^src\/screenfit\/ScreenFitPage\.tsx:\d+$/), expect.stringMatching(/ScreenFitPage\.tsx/), expect.stringMatching(/^src\/shell\/bridge\.ts:/)],
    });
    // the hand-written copies of the records were held against them, ScreenFit's among them
    expect(report.mirrors.get('src/screenfit/screenfitModes.ts#ScreenFitStatus')).toEqual(new Set(['ScreenFitStatus']));
    expect(report.mirrors.get('src/screenfit/screenfitModes.ts#ScreenFitConfig')).toEqual(new Set(['Config']));
  }, 120_000);

  it('reports each kind of disagreement, and each call it cannot follow', () => {
    const u32: Shape = { type: 'number', name: 'u32' };
    const field = (key: string, shape: Shape, absent: Field['absent'] = 'required'): Field => ({ key, absent, shape });
    const mode: Shape = { type: 'record', name: 'DisplayMode', strict: false, fields: [field('width', u32), field('height', u32), field('hz', u32)] };
    const table: Table = {
      commands: [
        { name: 'frame_stop', arguments: [], reply: { type: 'null' } },
        { name: 'frame_start', arguments: [{ key: 'pid', required: true, shape: u32 }], reply: { type: 'null' } },
        { name: 'modes', arguments: [], reply: { type: 'array', of: mode } },
        {
          name: 'status',
          arguments: [],
          reply: {
            type: 'record',
            name: 'Status',
            strict: false,
            fields: [field('active', { type: 'boolean' }), field('secondsLeft', u32), field('note', { type: 'optional', of: { type: 'string' } }, 'null')],
          },
        },
        {
          name: 'set_kind',
          arguments: [
            { key: 'kind', required: true, shape: { type: 'enum', variants: ['a', 'b'] } },
            { key: 'note', required: false, shape: { type: 'optional', of: { type: 'string' } } },
            { key: 'extra', required: true, shape: { type: 'record', name: 'Extra', strict: true, fields: [field('mode', mode)] } },
          ],
          reply: { type: 'null' },
        },
      ],
      events: { 'clock-update': { type: 'record', name: 'ClockUpdate', strict: false, fields: [field('visible', { type: 'boolean' })] } },
    };
    const fixture = join(ui, 'e2e/fixtures/pageCalls');
    const report = checkPage(table, {
      project: join(fixture, 'tsconfig.json'),
      counts: (file) => file.startsWith(`${fixture}/`) || file === join(ui, 'src/shell/bridge.ts'),
      root: fixture,
      eventSubscribers,
    });
    const through = '(through ../../../src/shell/bridge.ts)';
    expect(report.problems.map((problem) => problem.replace(/bridge\.ts:\d+/, 'bridge.ts'))).toEqual([
      `page.ts:21: frame_stopp: no row of the command table has this name ${through}`,
      `page.ts:22: frame_start: key \`pids\` is not among the row's keys (pid) ${through}`,
      `page.ts:22: frame_start: the row's required key \`pid\` is missing ${through}`,
      `page.ts:23: frame_start: frame_start argument \`pid\`: the page's type string where the core has a number (u32) ${through}`,
      `page.ts:24: frame_start: frame_start argument \`pid\`: the page may send null, the core reads a number (u32) ${through}`,
      `page.ts:25: frame_halt: no row of the command table has this name ${through}`,
      `page.ts:26: a command call that cannot be followed: the command name is string, not one or more known names ${through}`,
      `page.ts:27: frame_stop: arguments that cannot be followed: the arguments are Record<string, unknown>, not an object of known keys ${through}`,
      `page.ts:28: modes: modes reply[].hz: the page's type string where the core has a number (u32) ${through}`,
      `page.ts:29: status: status reply: \`seconds\` is not a field of the core's Status, which never writes it ${through}`,
      `page.ts:29: status: status reply.note: the core may write null, the page's type string does not allow it ${through}`,
      `page.ts:30: set_kind: set_kind argument \`kind\`: "c" is not one of the core's variants (a, b) ${through}`,
      `page.ts:31: set_kind: set_kind argument \`extra\`.mode: the core's DisplayMode requires \`height\`, the page's type { width: number; } lacks it ${through}`,
      `page.ts:31: set_kind: set_kind argument \`extra\`.mode: the core's DisplayMode requires \`hz\`, the page's type { width: number; } lacks it ${through}`,
      `page.ts:31: set_kind: set_kind argument \`extra\`: \`more\` is not a field of the core's Extra, which refuses unknown fields ${through}`,
      'page.ts:39: frame_begin: no row of the command table has this name (through page.ts:36, ../../../src/shell/bridge.ts)',
      `page.ts:41: a command call that cannot be followed: handedOn is used other than by a call at page.ts:42, so the commands it sends cannot be followed ${through}`,
      `page.ts:43: a command call that cannot be followed: no call of uncalled in the page gives the command name or the arguments it passes on ${through}`,
      'page.ts:59: frame_finish: no row of the command table has this name (through page.ts:52, ../../../src/shell/bridge.ts)',
      'page.ts:46: "clock-update": "clock-update" payload.visible: the page\'s type string where the core has a boolean',
      'page.ts:47: an event subscription that cannot be followed: the event name is string, not one or more known names',
    ]);
    // what could be followed and is right counts as a call all the same
    expect(report.calls.filter((call) => call.command === 'frame_start').map((call) => call.at[0])).toEqual([
      'page.ts:22', 'page.ts:23', 'page.ts:24', 'page.ts:38', 'page.ts:57',
    ]);
  }, 120_000);
});

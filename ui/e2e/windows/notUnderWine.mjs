// The page's cases that cannot pass against the Windows program under wine, and why: a file
// (every case of it) or one case by its suite and name.
//
// The Linux build's program runs over a simulated Windows whose state a case may script (games'
// frames, the colour matrix, the display's modes and faults, the user profile, the stored
// connection's protection). The Windows program has the system's own facilities. The stand-in
// games a case starts are Windows programs in its prefix there, with real windows
// (windows/wineGames.ts).
// The Windows build has no Graphics Capture (Debian's mingw-w64 headers declare none, and wine
// has none): the engines answer their own "WGC capture stopped (0x80004001)".
const graphicsCapture = "starts capturing a game window, which needs Windows Graphics Capture: the Windows build has none";
const displayFault =
  "makes the simulated display refuse a mode (the state folder's fault table), which the Windows program's display calls never read";
const simulatedModes = "expects the simulated display's own list of modes, where Xorg's dummy driver has the server's standard modes";
// On Xorg with the dummy driver the watchdog's switch is real (xrandr shows it), but wine keeps
// answering the program's own process, whose call did not switch it, with the mode it had.
const switchedElsewhere =
  "reads back the mode the watchdog process switched to: wine's display driver tells the program's own process the mode it had before";
const magnification = 'needs the full-screen colour effect (Magnification), which wine lacks: the core answers its own "not applied" outcome';
// The test services are reached under wine as the Linux build reaches them: by their names (the
// loopback guard's name table) and with their CA in the prefix's root store; the cloud connection
// a case stores is protected by the prefix's own DPAPI (protect_for_user.exe).
// The game panel closes itself once its window is not the system's foreground window. The
// Windows build publishes the framework's windows off the screen (no web view shows them yet), and
// the Win32 desktop never makes such an unmapped window the foreground window: the panel is never
// in front and closes after its passes waiting for it, on Windows as under wine.
const panelCollection =
  'opens the full game panel and waits for its metrics tab to show the automatic collection running ("Остановить замер"): the Windows build keeps the panel\'s window off the screen, so it never becomes the foreground window and the panel closes itself within seconds';
// Its frames are the PresentMon stand-in's and pass under wine; the figures after them do not.
const simulatedAdapter =
  'scripts the simulated graphics adapter and its load (the state folder\'s "gpu" file), which the Windows program\'s GPU monitor (DXGI and PDH) never reads, and waits for the loads of each logical processor, which the monitor reads from PDH\'s "Processor Information" counters, which wine lacks';
// The files that switch display modes or set gamma ramps, run on Xorg with the dummy video driver
// (tests/shell/xorg-dummy-session), whose modes and ramps wine's display driver really changes;
// Xvfb has one mode at 0 Hz and no gamma.
export const onRealDisplay = ['desktopScreenFit.test.ts'];

const cases = (suite, why, tests) => tests.map((test) => ({ suite, test, why }));

export const notUnderWine = [
  { file: 'desktopScreensPanel.test.ts', why: panelCollection },
  { file: 'desktopScreensAnswersDark.test.ts', why: displayFault },
  { file: 'desktopScreensAnswersLight.test.ts', why: displayFault },
  ...cases('ScreenFit page with the real core', simulatedModes, [
    'lists the monitor and its modes, applies one, confirms it, keeps it as a profile and restores the display',
  ]),
  ...cases('ScreenFit page with the real core', switchedElsewhere, [
    'an unconfirmed mode comes back by itself when the confirmation time runs out',
  ]),
  ...cases('motion smoothing page with the real core', graphicsCapture, [
    'lists the running game, smooths it with the live telemetry of the poll, and stops',
    'the motion page while smoothing, in the dark theme',
    'the motion page while smoothing, in the light theme',
  ]),
  ...cases('Color Studio with the real core', graphicsCapture, [
    'picks a scripted game window and starts processing it in the engine',
    'a start outside "story" keeps the stored Zoom switch and lens crosshair across a reload',
  ]),
  ...cases('monitoring page with the real core', simulatedAdapter, ['measures the game in front on its own and shows its FPS on the cards']),
  ...cases('System Vision with the real core', magnification, [
    'switching the filter on colours the display and off puts neutral colours back',
    'the safe reset says what the simulated monitor did',
    "a running profile game gets its profile, the user's filter stays stored and comes back when the game ends",
    'Ctrl+Shift+X resets the filter and suspends the automatic profiles',
  ]),
];

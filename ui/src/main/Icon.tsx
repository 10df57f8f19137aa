import type { IconName } from './navigation';

// Line drawings on a 24 × 24 grid, stroked in the text colour.
const drawings: Record<IconName, string[]> = {
  home: ['M4 10.5 12 4l8 6.5', 'M6 9v10h12V9', 'M10 19v-5h4v5'],
  vision: ['M2.5 12s3.5-6 9.5-6 9.5 6 9.5 6-3.5 6-9.5 6-9.5-6-9.5-6z', 'M12 9a3 3 0 1 1 0 6 3 3 0 1 1 0-6z'],
  effects: ['M12 3v3', 'M12 18v3', 'M3 12h3', 'M18 12h3', 'M12 8a4 4 0 1 1 0 8 4 4 0 1 1 0-8z', 'M5.6 5.6l2 2', 'M16.4 16.4l2 2'],
  crosshair: ['M12 4a8 8 0 1 1 0 16 8 8 0 1 1 0-16z', 'M12 2v6', 'M12 16v6', 'M2 12h6', 'M16 12h6'],
  metrics: ['M4 19h16', 'M6 16v-4', 'M10 16V8', 'M14 16v-6', 'M18 16V5'],
  cloud: ['M7 18h10a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.2 9.2 4.5 4.5 0 0 0 7 18z'],
  boost: ['M13 3 5 14h6l-1 7 8-11h-6l1-7z'],
  clock: ['M12 3.5a8.5 8.5 0 1 1 0 17 8.5 8.5 0 1 1 0-17z', 'M12 7.5V12l3 2'],
  settings: [
    'M12 9a3 3 0 1 1 0 6 3 3 0 1 1 0-6z',
    'M12 2.5v3', 'M12 18.5v3', 'M2.5 12h3', 'M18.5 12h3',
    'M5.3 5.3l2.1 2.1', 'M16.6 16.6l2.1 2.1', 'M5.3 18.7l2.1-2.1', 'M16.6 7.4l2.1-2.1',
  ],
  refresh: ['M19 12a7 7 0 1 1-2.05-4.95', 'M19 4v4.5h-4.5'],
  roadmap: ['M5 20V4', 'M5 5h11l-2 3.5 2 3.5H5'],
  qol: ['M12 3l2.6 5.6 6 .7-4.5 4.1 1.2 6L12 16.4 6.7 19.4l1.2-6L3.4 9.3l6-.7z'],
};

export function Icon({ name }: { name: IconName }) {
  return (
    <svg className="icon" width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      {drawings[name].map((path) => (
        <path key={path} d={path} />
      ))}
    </svg>
  );
}

// The application mark, the drawing of the window icon.
export function LogoMark() {
  return (
    <svg className="velk-logo" width="28" height="28" viewBox="0 0 128 128" aria-hidden="true" focusable="false">
      <path
        className="logo-mark"
        fillRule="evenodd"
        d="M64 18a46 46 0 1 1 0 92a46 46 0 1 1 0-92zM64 30a34 34 0 1 0 0 68a34 34 0 1 0 0-68zM64 56a8 8 0 1 1 0 16a8 8 0 1 1 0-16zM61 36h6v12h-6zM61 80h6v12h-6zM36 61h12v6H36zM80 61h12v6H80z"
      />
    </svg>
  );
}

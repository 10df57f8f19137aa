import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { HomePage } from '../home/HomePage';
import { RoadmapSection } from '../home/RoadmapSection';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import type { MainViewQuery } from '../shell/routing';
import { rootClasses, useUiPreferences } from '../settings/preferences';
import { CategoryChooser } from '../home/CategoryChooser';
import { categoryModules, drawersOpenedFor, isReachable, readOpenDrawers, toggledDrawers, writeOpenDrawers, type DrawerId, type ModuleId } from './navigation';
import { categoryTitles, ExperienceContext, isCategory, type Category } from './categories';
import { NavColumn } from './NavColumn';
import { SettingsSearch } from './SettingsSearch';
import { ToastRegion } from './ToastRegion';
import { fillTooltips } from './tooltips';
import { attachWheelScroll } from './wheelScroll';
import { attachRevealOnScroll } from './revealOnScroll';
import { attachInterfaceSounds } from '../controls/sounds';
import { SettingsPage } from '../settings/SettingsPage';
import { CrosshairPage } from '../crosshair/CrosshairPage';
import { ColorStudio } from '../colorStudio/ColorStudio';
import { ZoomPage } from '../zoom/ZoomPage';
import { useVisual, VisualProvider } from '../visual/VisualProvider';
import type { UiPreferences } from '../settings/preferences';
import { FocusPage } from '../focus/FocusPage';
import { MotionPage } from '../motion/MotionPage';
import { VisionPage } from '../vision/VisionPage';
import { MonitoringPage } from '../monitoring/MonitoringPage';
import { ClockPage } from '../hud/ClockPage';
import { CloudPage } from '../cloud/CloudPage';
import { ChangelogPage } from '../changelog/ChangelogPage';
import { useChangelogFeed } from '../changelog/changelogFeed';
import { AppUpdateProvider } from '../updates/AppUpdateProvider';
import { UpdateDialog } from '../updates/UpdateDialog';
import { ScreenFitPage } from '../screenfit/ScreenFitPage';
import { OptimizerPage } from '../optimizer/OptimizerPage';

// Set on the root whatever the theme.
const themeProperties = {
  '--accent': '#eeeeea',
  '--theme-bg': '#050505',
  '--theme-surface': '#111110',
  '--theme-text': '#f6f4ef',
  '--theme-opacity': '95%',
  '--theme-radius': '8px',
  '--theme-shadow': '0 18px 20px #0008',
  '--theme-scale': 1,
} as CSSProperties;

export const categoryChangeFailed = 'Не удалось сменить категорию: ';

export function MainView({ query }: { query: MainViewQuery }) {
  return (
    <AppUpdateProvider>
      <MainViewContent query={query} />
    </AppUpdateProvider>
  );
}

function MainViewContent({ query }: { query: MainViewQuery }) {
  // An address naming no known category starts at the chooser, like one naming none.
  const given = isCategory(query.experience) ? query.experience : null;
  const [category, setCategory] = useState<Category | null>(given);
  const [lastCategory, setLastCategory] = useState<Category>(given ?? 'all');
  const [workspaceMounted, setWorkspaceMounted] = useState(given !== null);
  const [switching, setSwitching] = useState(false);
  const switchingNow = useRef(false);
  const [chooserMessage, setChooserMessage] = useState('');
  const [preferences, savePreferences] = useUiPreferences();
  const [currentModule, setCurrentModule] = useState<string>(query.tab ?? 'home');
  const [openDrawers, setOpenDrawers] = useState<DrawerId[]>(readOpenDrawers);
  const root = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLElement>(null);
  const navList = useRef<HTMLDivElement>(null);

  const pageCategory = category ?? lastCategory;
  const changelog = useChangelogFeed(currentModule === 'changelog');

  const selectModule = useCallback((module: string) => setCurrentModule(module), []);

  const navigate = useCallback(
    (module: string) => {
      if (!isReachable(category, module)) return;
      setCurrentModule(module);
      const opened = drawersOpenedFor(openDrawers, module);
      if (opened) {
        setOpenDrawers(opened);
        writeOpenDrawers(opened);
      }
    },
    [category, openDrawers],
  );

  const toggleDrawer = useCallback(
    (drawer: DrawerId) => {
      const next = toggledDrawers(openDrawers, drawer);
      setOpenDrawers(next);
      writeOpenDrawers(next);
    },
    [openDrawers],
  );

  // One category change at a time: later clicks are dropped until the core has answered.
  const changeCategory = async (mode: Category, apply: () => void, fail: (text: string) => void) => {
    if (switchingNow.current) return;
    switchingNow.current = true;
    setSwitching(true);
    try {
      if (inDesktopApp()) await invokeCommand('experience_set', { mode });
      apply();
    } catch (error) {
      fail(errorText(error));
    } finally {
      switchingNow.current = false;
      setSwitching(false);
    }
  };

  const chooseCategory = (chosen: Category) => {
    if (switchingNow.current) return;
    setChooserMessage('');
    void changeCategory(
      chosen,
      () => {
        setCategory(chosen);
        setLastCategory(chosen);
        setWorkspaceMounted(true);
        setCurrentModule('home');
      },
      (text) => setChooserMessage(categoryChangeFailed + text),
    );
  };

  const backToChooser = () =>
    void changeCategory(
      'all',
      () => {
        setCategory(null);
        setCurrentModule('home');
      },
      setChooserMessage,
    );

  useEffect(() => {
    if (!inDesktopApp()) return;
    invokeCommand('set_hotkeys', { settings: preferences.hotkeys }).catch((error) =>
      console.error('Не удалось применить сохранённые горячие клавиши', error),
    );
    // only the hotkeys stored at load; later changes reach the core from the settings page
  }, []);
  useCoreEvent('open-metrics', () => selectModule('fps'));

  useEffect(() => {
    const detach = [content.current, navList.current].filter((element) => element !== null).map(attachWheelScroll);
    return () => detach.forEach((undo) => undo());
  }, []);

  useEffect(() => {
    const area = content.current;
    if (!area) return;
    area.scrollTop = 0;
    area.scrollLeft = 0;
    fillTooltips(area);
  }, [currentModule, category]);

  useEffect(() => (root.current ? attachInterfaceSounds(root.current, preferences.interfaceSounds) : undefined), [preferences.interfaceSounds]);

  const revealEnabled = !preferences.reducedMotion;
  useEffect(() => (content.current ? attachRevealOnScroll(content.current, revealEnabled) : undefined), [category, currentModule, revealEnabled]);

  const allowedModules = useMemo(() => (category ? [...categoryModules[category], 'config'] : []), [category]);

  const slotPages: [ModuleId, ReactNode][] = [
    ['changelog', <ChangelogPage feed={changelog.feed} loading={changelog.loading} reload={() => void changelog.reload()} />],
    [
      'roadmap',
      <div className="module-page">
        <RoadmapSection navigate={navigate} />
      </div>,
    ],
    ['home', <HomePage category={pageCategory} navigate={navigate} />],
    ['crosshair', category === 'story' && <CrosshairPage />],
    ['zoom', category === 'story' && <ZoomPage />],
    ['effects', <FocusPage />],
    ['screenfit', <ScreenFitPage />],
    ['optimizer', <OptimizerPage active={currentModule === 'optimizer'} />],
    ['clock', <ClockPage />],
    ['framegen', <MotionPage />],
    ['cloud', category === 'all' && <CloudPage active={currentModule === 'cloud'} />],
    ['vision', <VisionPage colorStudio={<ColorStudio />} />],
    ['fps', <MonitoringPage active={currentModule === 'fps'} />],
    ['config', <SettingsSlot preferences={preferences} savePreferences={savePreferences} />],
  ];

  return (
    <ExperienceContext.Provider value={pageCategory}>
      <VisualProvider category={pageCategory}>
        <div className={rootClasses(preferences)} style={themeProperties} ref={root}>
          <ToastRegion />
          <UpdateDialog />
          <NavColumn
            changelogHasNew={changelog.hasNew}
            category={category}
            currentModule={currentModule}
            openDrawers={openDrawers}
            switching={switching}
            onBack={backToChooser}
            onSelect={selectModule}
            onToggle={toggleDrawer}
            listRef={navList}
          />
          <main className="velk-content" aria-label="Рабочая область" tabIndex={-1} ref={content}>
            <header className="workspace-masthead">
              {category ? (
                <>
                  <SettingsSearch onNavigate={navigate} allowedModules={allowedModules} />
                  <span className="masthead-category">{categoryTitles[category]}</span>
                </>
              ) : (
                <span>Pylarix · улучшение картинки</span>
              )}
            </header>
            {!category && <CategoryChooser onChoose={chooseCategory} switching={switching} message={chooserMessage} />}
            {workspaceMounted && (
              <div className="experience-workspace" hidden={!category}>
                {slotPages.map(([module, page]) => (
                  <section key={module} className="module-slot" data-module={module} hidden={module !== currentModule}>
                    {page}
                  </section>
                ))}
              </div>
            )}
          </main>
        </div>
      </VisualProvider>
    </ExperienceContext.Provider>
  );
}

// The settings page lists the zoom keys of the shared configuration.
function SettingsSlot(props: { preferences: UiPreferences; savePreferences: (next: UiPreferences) => void }) {
  const { config } = useVisual();
  return <SettingsPage {...props} zoom={config} />;
}

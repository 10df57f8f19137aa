import type { Ref } from 'react';
import type { Category } from './categories';
import { Icon, LogoMark } from './Icon';
import { drawerModules, navDrawers, navLabel, navModules, type DrawerId, type ModuleId } from './navigation';

export const appVersion = '1.4.1';

interface Props {
  category: Category | null;
  currentModule: string;
  openDrawers: readonly DrawerId[];
  switching: boolean;
  onBack: () => void;
  onSelect: (module: ModuleId) => void;
  onToggle: (drawer: DrawerId) => void;
  listRef?: Ref<HTMLDivElement>;
  changelogHasNew?: boolean;
}

const moduleById = new Map(navModules.map((module) => [module.id, module]));

export function NavColumn({ category, currentModule, openDrawers, switching, onBack, onSelect, onToggle, listRef, changelogHasNew = false }: Props) {
  return (
    <nav className="velk-nav" aria-label="Разделы Pylarix">
      <div className="velk-brand" role="img" aria-label="Pylarix">
        <LogoMark />
        <span aria-hidden="true">
          PYLAR<b>VELK</b>
        </span>
      </div>
      <div className="nav-scroll" ref={listRef}>
        {category && (
          <>
            <button type="button" className="category-back" disabled={switching} onClick={onBack}>
              ← Выбор категории
            </button>
            <button
              type="button"
              className={currentModule === 'home' ? 'nav-home-btn active' : 'nav-home-btn'}
              title="Обзор"
              aria-current={currentModule === 'home' ? 'page' : undefined}
              onClick={() => onSelect('home')}
            >
              <Icon name="home" />
              <span>Обзор</span>
            </button>
            {navDrawers.map((drawer) => {
              const modules = drawerModules(drawer, category);
              if (modules.length === 0) return null;
              const open = openDrawers.includes(drawer.id);
              const classes = ['nav-drawer', open && 'is-open', modules.includes(currentModule as ModuleId) && 'has-active'];
              return (
                <div key={drawer.id} className={classes.filter(Boolean).join(' ')} data-drawer={drawer.id}>
                  <button type="button" className="nav-drawer-head" aria-expanded={open} onClick={() => onToggle(drawer.id)}>
                    <Icon name={drawer.icon} />
                    <span>{drawer.label}</span>
                    <span className="nav-drawer-chevron" aria-hidden="true">
                      ▾
                    </span>
                  </button>
                  {open && (
                    <div className="nav-drawer-body">
                      {modules.map((id) => {
                        const module = moduleById.get(id)!;
                        const label = navLabel(module, category);
                        const current = currentModule === id;
                        return (
                          <button
                            key={id}
                            type="button"
                            className={current ? 'nav-drawer-item active' : 'nav-drawer-item'}
                            data-module={id}
                            title={label}
                            aria-current={current ? 'page' : undefined}
                            onClick={() => onSelect(id)}
                          >
                            <Icon name={module.icon} />
                            <span>{label}</span>
                            {id === 'changelog' && changelogHasNew && (
                              <span className="nav-new" role="img" aria-label="Есть новые изменения">
                                Новое
                              </span>
                            )}
                            {id === 'clock' && <span className="nav-drawer-badge">NEW</span>}
                          </button>
                        );
                      })}
                    </div>
                  )}
                </div>
              );
            })}
          </>
        )}
      </div>
      <div className="nav-tools">
        <span className="nav-version">v{appVersion}</span>
      </div>
    </nav>
  );
}

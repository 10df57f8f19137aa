import { moduleTitles, type ModuleId } from './navigation';

// Stands in for a module page that is still to come; pages that poll only while shown are told so.
export function ModulePlaceholder({ module, selected }: { module: ModuleId; selected?: boolean }) {
  return (
    <div className="module-page module-placeholder" data-page={module} data-selected={selected === undefined ? undefined : String(selected)}>
      <div className="module-title">
        <div>
          <h1>{moduleTitles[module]}</h1>
        </div>
      </div>
    </div>
  );
}

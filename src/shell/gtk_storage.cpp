// Carries the pages' storage from the last start's loopback origin into this start's.

#include "shell/gtk_storage.h"

#include <cstdio>
#include <utility>

namespace shell::detail {

namespace {

// What an origin keeps: its local storage and its IndexedDB databases (the values of the records as
// JSON, which is all the pages put there), as JSON text.
constexpr const char* kTake = R"JS(
  const request = (r) => new Promise((ok, fail) => { r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
  const out = { storage: {}, databases: [] };
  for (let i = 0; i < localStorage.length; ++i) {
    const key = localStorage.key(i);
    out.storage[key] = localStorage.getItem(key);
  }
  for (const { name } of await indexedDB.databases()) {
    const db = await request(indexedDB.open(name));
    const stores = [];
    for (const storeName of db.objectStoreNames) {
      const store = db.transaction(storeName).objectStore(storeName);
      const keys = await request(store.getAllKeys());
      const values = await request(store.getAll());
      stores.push({ name: storeName, keyPath: store.keyPath, autoIncrement: store.autoIncrement,
        indexes: [...store.indexNames].map((n) => {
          const index = store.index(n);
          return { name: n, keyPath: index.keyPath, unique: index.unique, multiEntry: index.multiEntry };
        }),
        records: keys.map((key, i) => [key, values[i]]) });
    }
    out.databases.push({ name, version: db.version, stores });
    db.close();
  }
  return JSON.stringify(out);
)JS";

// Makes this origin hold what another one kept, and nothing else. With keep, an origin that holds
// something already is left as it is.
constexpr const char* kGive = R"JS(
  const request = (r) => new Promise((ok, fail) => { r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
  const kept = JSON.parse(data);
  const present = await indexedDB.databases();
  if (keep === 'keep' && (localStorage.length > 0 || present.length > 0)) return 'kept';
  localStorage.clear();
  for (const { name } of present) await request(indexedDB.deleteDatabase(name));
  for (const [key, value] of Object.entries(kept.storage)) localStorage.setItem(key, value);
  for (const source of kept.databases) {
    const open = indexedDB.open(source.name, source.version);
    open.onupgradeneeded = () => {
      for (const s of source.stores) {
        const store = open.result.createObjectStore(s.name, { keyPath: s.keyPath, autoIncrement: s.autoIncrement });
        for (const x of s.indexes) store.createIndex(x.name, x.keyPath, { unique: x.unique, multiEntry: x.multiEntry });
      }
    };
    const db = await request(open);
    for (const s of source.stores) {
      const tx = db.transaction(s.name, 'readwrite');
      const store = tx.objectStore(s.name);
      for (const [key, value] of s.records) s.keyPath === null ? store.put(value, key) : store.put(value);
      await new Promise((ok, fail) => { tx.oncomplete = ok; tx.onerror = () => fail(tx.error); tx.onabort = () => fail(tx.error); });
    }
    db.close();
  }
  return 'given';
)JS";

// A document of the origin, made by the view itself: nothing is fetched.
constexpr const char* kBlank = "<!doctype html><title></title>";

std::string read_record(const std::string& path) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
  std::string record(text, size);
  g_free(text);
  while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
  return record;
}

}  // namespace

StorageCarry::StorageCarry(WebKitWebContext* web, std::string record, std::string origin, std::string first)
    : web_(web), record_(std::move(record)), origin_(std::move(origin)), first_(std::move(first)) {}

StorageCarry::~StorageCarry() {
  if (later_) g_source_remove(later_);
  if (calls_) {
    g_cancellable_cancel(calls_);
    g_clear_object(&calls_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  }
}

void StorageCarry::when_ready(std::function<void()> load) {
  if (step_ == Step::Ready) {
    load();
    return;
  }
  waiting_.push_back(std::move(load));
}

void StorageCarry::begin() {
  if (step_ != Step::Start) return;
  const std::string recorded = read_record(record_);
  if (recorded == origin_) {
    finish({});
    return;
  }
  // Before the record, the pages kept their storage under the installation's port.
  from_ = recorded.empty() ? first_ : recorded;
  keep_existing_ = recorded.empty();
  if (from_.empty() || from_ == origin_) {
    g_file_set_contents(record_.c_str(), origin_.c_str(), -1, nullptr);
    finish({});
    return;
  }
  calls_ = g_cancellable_new();
  // A view of its own, in no window, in the windows' web context and so their storage. The
  // windows' views join its web process: were it the only view of a process of its own, a page
  // loaded just as it went could be left waiting for that ending process.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, nullptr)));
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<StorageCarry*>(self)->loaded();
                   }), this);
  // Its process gone (a crash, the group's SIGINT), the pages load with what this origin holds;
  // on a later turn, as WebKit still uses the view after the signal.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     auto* self = static_cast<StorageCarry*>(data);
                     if (self->later_) return;
                     self->later_ = g_idle_add(+[](gpointer data) -> gboolean {
                       auto* self = static_cast<StorageCarry*>(data);
                       self->later_ = 0;
                       self->finish("its web process ended");
                       return G_SOURCE_REMOVE;
                     }, self);
                   }), this);
  step_ = Step::Taking;
  webkit_web_view_load_html(view_, kBlank, (from_ + "/").c_str());
}

void StorageCarry::loaded() {
  GVariant* arguments = nullptr;
  if (step_ == Step::Giving) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "data", "s", kept_.c_str());
    g_variant_dict_insert(&dict, "keep", "s", keep_existing_ ? "keep" : "");
    arguments = g_variant_dict_end(&dict);
  } else if (step_ != Step::Taking) {
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view_, step_ == Step::Taking ? kTake : kGive, -1, arguments, nullptr, nullptr, calls_,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the host stopped first
        }
        std::string text, failure;
        if (error) {
          failure = error->message;
          g_error_free(error);
        } else if (value && jsc_value_is_string(value)) {
          gchar* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
        }
        if (value) g_object_unref(value);
        static_cast<StorageCarry*>(self)->answered(failure.empty(), text, failure);
      },
      this);
}

void StorageCarry::answered(bool ran, const std::string& result, const std::string& error) {
  if (!ran || result.empty()) {
    finish(error.empty() ? "no answer" : error);
    return;
  }
  if (step_ == Step::Taking) {
    kept_ = result;
    step_ = Step::Giving;
    webkit_web_view_load_html(view_, kBlank, (origin_ + "/").c_str());
    return;
  }
  // Given, or kept as it was: this origin's storage is the current one from now on.
  GError* failed = nullptr;
  if (!g_file_set_contents(record_.c_str(), origin_.c_str(), -1, &failed)) {
    const std::string why = failed->message;
    g_error_free(failed);
    finish("cannot write " + record_ + ": " + why);
    return;
  }
  finish({});
}

// A failure leaves the record as it was, so the next start carries from the same origin again; the
// pages load all the same, with what this origin holds.
void StorageCarry::finish(const std::string& failure) {
  if (step_ == Step::Ready) return;
  if (later_) g_source_remove(later_), later_ = 0;
  if (!failure.empty()) {
    std::fprintf(stderr, "Pylarix: what the pages kept under %s could not be carried over to %s: %s\n", from_.c_str(),
                 origin_.c_str(), failure.c_str());
  }
  step_ = Step::Ready;
  if (calls_) {
    g_cancellable_cancel(calls_);
    g_clear_object(&calls_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_clear_object(&view_);
  }
  auto loads = std::move(waiting_);
  waiting_.clear();
  for (auto& load : loads) load();
}

}  // namespace shell::detail

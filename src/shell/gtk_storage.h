#pragma once
// The pages' web storage and IndexedDB belong to their origin, and the gtk host's pages come from
// the loopback server, whose origin carries the port. So that a start on another port finds what
// the last start kept, what the last start's origin holds is carried into this start's origin
// before any window's page loads. A file in the web data folder names the origin whose storage is
// the current one.

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace shell::detail {

class StorageCarry {
 public:
  // record: the file naming the current origin; origin: this start's page origin;
  // first: where storage was kept before there was a record (the installation's default port).
  StorageCarry(WebKitWebContext* web, std::string record, std::string origin, std::string first);
  ~StorageCarry();
  StorageCarry(const StorageCarry&) = delete;
  StorageCarry& operator=(const StorageCarry&) = delete;

  // Reads the record and, when the last start's origin was another, begins to carry.
  void begin();
  // Runs the load at once when the storage is in place, else once it is.
  void when_ready(std::function<void()> load);
  // The view that carries, while it does: the windows' views join its web process, so that the
  // process lives on when this view goes.
  WebKitWebView* view() const { return view_; }

 private:
  enum class Step { Start, Taking, Giving, Ready };
  void loaded();
  void answered(bool ran, const std::string& result, const std::string& error);
  void finish(const std::string& failure);

  WebKitWebContext* web_;
  std::string record_, origin_, first_, from_;
  bool keep_existing_ = false;  // no record: an origin that holds something already stays as it is
  Step step_ = Step::Start;
  std::string kept_;
  WebKitWebView* view_ = nullptr;
  GCancellable* calls_ = nullptr;
  guint later_ = 0;  // finishing on a later turn
  std::vector<std::function<void()>> waiting_;
};

}  // namespace shell::detail

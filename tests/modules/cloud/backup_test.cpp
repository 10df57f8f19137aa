// The backup against the loopback HTTPS test service: what the service's echo must say for a copy
// to count as uploaded, when an unchanged copy is skipped, and the upload thread's schedule on a
// clock the test ticks.
#include <gtest/gtest.h>

#include "app/window_rules.h"
#include "modules/cloud/backup.h"
#include "modules/cloud/online_fixture.h"
#include "modules/cloud/restore.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// A clock whose sleeps return only when the test lets them: the n-th sleep begins after the n-th
// pass of the thread, so the test knows how many ticks have run.
class TickClock final : public platform::Clock {
 public:
  Monotonic now() override { return std::chrono::steady_clock::now(); }
  Wall wall_now() override { return std::chrono::system_clock::now(); }
  platform::LocalTime local_time() override { return {}; }
  void sleep_for(std::chrono::nanoseconds) override { throw std::logic_error("the upload thread sleeps with its stop"); }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    EXPECT_EQ(duration, std::chrono::seconds(1));
    std::unique_lock lock(mutex_);
    const std::uint64_t mine = ++entered_;
    changed_.notify_all();
    return changed_.wait(lock, stop, [&] { return released_ >= mine; });
  }
  // Waits until the thread has begun its n-th sleep, that is finished its n-th pass.
  void wait_passes(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  std::uint64_t passes() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void tick(std::uint64_t n = 1) {
    std::lock_guard lock(mutex_);
    released_ += n;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t entered_ = 0, released_ = 0;
};

struct Backup : OnlineCloud {
  TickClock clock;  // outlives the upload thread, which the fixture's tear-down stops

  shell::Result<std::string> backup(json::Object storage = {}) {
    return await(cloud_backup(r.app, std::move(storage)));
  }
  bool queued() { return std::filesystem::exists(file(kPendingFileName)); }
  std::optional<Pending> last_upload() {
    auto bytes = read_protected_file(r.host.platform().data_protection, file(kLastUploadFileName));
    if (!bytes) return std::nullopt;
    auto pending = deserialize_pending(*bytes);
    if (!pending) return std::nullopt;
    return *pending;
  }
  std::string queued_id() { return read_pending_copy(r.app)->id; }
  // Every copy the service stored for the test's token: id -> body.
  json::Value stored() { return service->copies(kToken); }
};

TEST(UploadEcho, OnlyAnExactEchoConfirms) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string digest = sha256_hex("{\"v\":3}");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string unconfirmed(kUnconfirmedText), damaged(kDamagedReplyText);
  struct Case {
    std::string reply;
    std::string expected;  // "ok" when confirmed
  };
  const std::vector<Case> cases = {
      {R"({"id":")" + id + R"(","digest":")" + digest + R"("})", "ok"},
      {" \n{\"digest\":\"" + digest + "\",\"id\":\"" + id + "\",\"stored\":true}\t", "ok"},
      {R"({"id":")" + id + R"(","digest":")" + upper + R"("})", unconfirmed},
      {R"({"id":7,"digest":")" + digest + R"("})", unconfirmed},
      {R"([")" + id + R"(",")" + digest + R"("])", unconfirmed},
      {R"({"id":")" + id + R"("})", unconfirmed},
      {R"({"id":")" + id + R"(","digest":")" + sha256_hex("{\"v\":3} ") + R"("})", unconfirmed},
      {R"({"id":")" + id.substr(1) + R"(0","digest":")" + digest + R"("})", unconfirmed},
      {R"({"id":")" + id + R"( ","digest":")" + digest + R"("})", unconfirmed},
      {"null", unconfirmed},
      {"", damaged},
      {R"({"id":")" + id + R"(","digest":")" + digest + R"("} x)", damaged},
      {"<html>OK</html>", damaged},
  };
  for (const Case& test : cases) EXPECT_EQ(outcome(check_upload_echo(test.reply, id, digest)), test.expected) << test.reply;
}

// The service's echo, faulty in each way it can be: the copy is not confirmed and stays queued.
TEST_F(Backup, EchoFaultsKeepTheQueue) {
  int change = 0;
  for (const std::string fault : {"upper_digest", "numeric_id", "array", "wrong_digest", "wrong_id"}) {
    service->respond(R"({"method":"PUT","echo":")" + fault + R"("})");
    modules.metrics.intervalMs = 1000 + ++change;  // a new copy each time
    EXPECT_EQ(outcome(backup()), kUnconfirmedText) << fault;
    EXPECT_EQ(message(), kUnconfirmedText) << fault;
    EXPECT_TRUE(queued()) << fault;
    EXPECT_FALSE(last_upload()) << fault;
  }
  service->respond(R"({"method":"PUT","body":"stored"})");
  EXPECT_EQ(outcome(backup()), kDamagedReplyText);
  EXPECT_TRUE(queued());
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(requests("PUT").size(), 6u);

  // The same queued copy, sent again and now echoed right: recorded and no longer queued.
  const Pending waiting = *read_pending_copy(r.app);
  ASSERT_TRUE(upload_pending_copy_blocking(r.app));
  EXPECT_FALSE(queued());
  EXPECT_EQ(last_upload(), waiting);
  const json::Value put = requests("PUT").back();
  EXPECT_EQ(path_of(put), "/api/cloud/settings/" + waiting.id);
  // The body is the copy's compact text as it is, and the service has exactly those bytes.
  EXPECT_EQ(*put.find("body")->as_string(), serialize_snapshot(waiting.snapshot));
  EXPECT_EQ(*stored().find(waiting.id)->as_string(), serialize_snapshot(waiting.snapshot));
}

TEST_F(Backup, UploadedCopyAndTheSkipOfAnUnchangedOne) {
  auto first = backup(json::Object{{"pylar-ui", json::Value("dark")}, {"pylar-audio-v1", json::Value(1)}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, kUploadedText);
  EXPECT_EQ(message(), kUploadedText);
  EXPECT_FALSE(queued());
  auto last = last_upload();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->account, "acc-1");
  EXPECT_TRUE(is_copy_id(last->id));
  EXPECT_FALSE(last->snapshot.app.storage.contains("pylar-audio-v1"));
  EXPECT_EQ(requests("PUT").size(), 1u);

  // Unchanged, nothing queued: nothing sent, the message left as it was.
  **state().message.lock() = "before";
  EXPECT_EQ(*backup(json::Object{{"pylar-ui", json::Value("dark")}}), kAlreadySavedText);
  EXPECT_EQ(message(), "before");
  EXPECT_EQ(requests("PUT").size(), 1u);
  EXPECT_FALSE(queued());

  // The same settings for another account are that account's first copy.
  connect("acc-2");
  EXPECT_EQ(*backup(json::Object{{"pylar-ui", json::Value("dark")}}), kUploadedText);
  EXPECT_EQ(requests("PUT").size(), 2u);
  EXPECT_EQ(last_upload()->account, "acc-2");

  // A queue left by a failed upload is replaced even by unchanged settings, under a new id.
  modules.metrics.intervalMs = 3000;
  service->respond(R"({"method":"PUT","status":429})");
  EXPECT_EQ(outcome(backup()), kServerBusyText);
  const std::string failed_id = queued_id();
  EXPECT_EQ(*backup(), kUploadedText);
  EXPECT_EQ(requests("PUT").size(), 4u);
  EXPECT_NE(last_upload()->id, failed_id);
  EXPECT_FALSE(queued());
}

// Every refusal before the queue is written leaves no queue and the busy flag as it found it.
TEST_F(Backup, RefusalsBeforeTheQueue) {
  EXPECT_EQ(r.failure_of(r.call_from("game-panel", "cloud_backup", json::Object{{"storage", json::Object{}}})),
            app::kRequiresMainWindowText);
  state().busy = true;
  EXPECT_EQ(outcome(backup()), kBusyText);
  EXPECT_TRUE(state().busy);
  state().busy = false;
  connect("");
  EXPECT_EQ(outcome(backup()), kNoAccountText);
  connect("acc-1");
  EXPECT_EQ(outcome(backup(json::Object{{"pylar-cloud-auto", json::Value(true)}})), kUnsupportedCopyText);
  r.state.fail_call("random.bytes", 5, 1);
  EXPECT_EQ(outcome(backup()), data_files::no_random_text);
  EXPECT_FALSE(queued());
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(requests("PUT").empty());
}

// A queue of another account is never sent for the account connected now; only a new backup
// replaces it.
TEST_F(Backup, QueueOfAnotherAccount) {
  Pending other{"acc-0", "0123456789abcdef0123456789abcdef", *build_backup_copy(r.app, {})};
  ASSERT_TRUE(write_pending_copy(r.app, other));
  EXPECT_EQ(outcome(upload_pending_copy_blocking(r.app)), kQueueOfAnotherAccountText);
  EXPECT_EQ(outcome(await(upload_pending_copy(r.app))), kQueueOfAnotherAccountText);
  EXPECT_TRUE(queued());
  EXPECT_TRUE(requests("PUT").empty());
  EXPECT_EQ(*backup(), kUploadedText);
  EXPECT_EQ(last_upload()->account, "acc-1");
}

// A queued id goes into the request's path: one that is no copy id is never sent, and its queue,
// which could never be sent, is dropped with a message that says so.
TEST_F(Backup, QueuedIdThatIsNoCopyId) {
  const Snapshot copy = *build_backup_copy(r.app, {});
  for (const std::string id : {"", "../../api/cloud/settings", "0123456789ABCDEF0123456789ABCDEF",
                               "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                               "0123456789abcdef/123456789abcdef", "0123456789abcdef0123456789abcde?"}) {
    ASSERT_TRUE(write_pending_copy(r.app, Pending{"acc-1", id, copy}));
    EXPECT_EQ(outcome(upload_pending_copy_blocking(r.app)), kBadQueuedIdText) << id;
    EXPECT_FALSE(queued()) << id;
  }
  EXPECT_TRUE(service->requests().as_array()->empty());
}

// 413 is retried like any failed upload, and answered the same way, until a smaller copy
// replaces the queued one.
TEST_F(Backup, TooLargeIsRetriedUntilReplaced) {
  service->respond(R"({"method":"PUT","status":413,"times":-1})");
  EXPECT_EQ(outcome(backup()), kCopyTooLargeText);
  const std::string id = queued_id();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(outcome(upload_pending_copy_blocking(r.app)), kCopyTooLargeText);
    EXPECT_EQ(queued_id(), id);
  }
  auto status = cloud_status(r.app);
  EXPECT_TRUE(status->pending);
  EXPECT_EQ(status->message, kCopyTooLargeText);
  (void)service->command(R"({"op":"clear_rules"})");
  modules.metrics.intervalMs = 5000;
  EXPECT_EQ(*backup(), kUploadedText);
  EXPECT_FALSE(queued());
  EXPECT_EQ(requests("PUT").size(), 4u);
}

// While a backup is uploading, every other cloud operation that takes the busy flag is refused,
// and the backup still clears the flag when it ends.
TEST_F(Backup, OneCloudOperationAtATime) {
  service->respond(R"({"method":"PUT","hold":"upload"})");
  auto running = start(cloud_backup(r.app, {}));
  ASSERT_TRUE(arrived("PUT"));
  EXPECT_EQ(outcome(backup()), kBusyText);
  EXPECT_EQ(outcome(await(cloud_restore(r.app, "0123456789abcdef0123456789abcdef", {}))), kBusyText);
  EXPECT_EQ(outcome(cloud_undo_restore(r.app, {})), kBusyText);
  EXPECT_TRUE(cloud_status(r.app)->busy);
  release("upload");
  EXPECT_EQ(outcome(running.get()), "ok");
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(requests("PUT").size(), 1u);
}

// The service cannot be reached during the backup: the copy waits in the queue, the command says
// the upload failed, and the thread delivers it on its first attempt once the service is back.
TEST_F(Backup, ServiceDownThenUp) {
  service->serve(r.state.state(), "api.pylarix.app", service->wrong_name_port());
  EXPECT_EQ(outcome(backup()), kUploadNoConnectionText);
  auto status = cloud_status(r.app);
  EXPECT_TRUE(status->pending);
  EXPECT_EQ(status->message, kUploadNoConnectionText);
  const std::string id = queued_id();

  service->serve(r.state.state(), "api.pylarix.app");
  start_cloud_uploader(r.app, clock);
  clock.wait_passes(1);
  status = cloud_status(r.app);
  EXPECT_FALSE(status->pending);
  EXPECT_EQ(status->message, kUploadedText);
  EXPECT_TRUE(stored().find(id));
  EXPECT_EQ(requests("PUT").size(), 1u);
}

// The thread's schedule: an old queue on its first pass, then 60 passes between attempts; while
// no queue exists, a look every pass; a busy flag held elsewhere counts as an attempt.
TEST_F(Backup, UploadThreadSchedule) {
  service->respond(R"({"method":"PUT","status":429,"times":-1})");
  EXPECT_EQ(outcome(backup()), kServerBusyText);
  start_cloud_uploader(r.app, clock);
  clock.wait_passes(1);
  EXPECT_EQ(requests("PUT").size(), 2u);
  clock.tick(59);
  clock.wait_passes(60);
  EXPECT_EQ(requests("PUT").size(), 2u);
  clock.tick();
  clock.wait_passes(61);
  EXPECT_EQ(requests("PUT").size(), 3u);
  EXPECT_EQ(message(), kServerBusyText);

  (void)service->command(R"({"op":"clear_rules"})");
  clock.tick(60);
  clock.wait_passes(121);
  EXPECT_EQ(requests("PUT").size(), 4u);
  EXPECT_EQ(message(), kUploadedText);
  EXPECT_FALSE(queued());

  // After an attempt the next look is 60 passes later; from then on, while there is no queue, it
  // is looked for on every pass, so a new one goes out on the next.
  clock.tick(65);
  clock.wait_passes(186);
  modules.metrics.intervalMs = 7000;
  ASSERT_TRUE(write_pending_copy(r.app, Pending{"acc-1", "0123456789abcdef0123456789abcdef", *build_backup_copy(r.app, {})}));
  clock.tick();
  clock.wait_passes(187);
  EXPECT_EQ(requests("PUT").size(), 5u);
  EXPECT_FALSE(queued());

  // Busy elsewhere when the queue is next looked at: no upload, and the next look 60 passes later.
  ASSERT_TRUE(write_pending_copy(r.app, Pending{"acc-1", "00000000000000000000000000000001", *build_backup_copy(r.app, {})}));
  state().busy = true;
  clock.tick(60);
  clock.wait_passes(247);
  state().busy = false;
  EXPECT_EQ(requests("PUT").size(), 5u);
  clock.tick(59);
  clock.wait_passes(306);
  EXPECT_EQ(requests("PUT").size(), 5u);
  clock.tick();
  clock.wait_passes(307);
  EXPECT_EQ(requests("PUT").size(), 6u);

  // The stop flag is seen at the next pass: the thread ends without sleeping again.
  state().stop = true;
  clock.tick();
  state().uploader.stop();
  EXPECT_EQ(clock.passes(), 307u);
  state().stop = false;
}

// The exit step's stop wakes the thread from its sleep and waits for it.
TEST_F(Backup, StopEndsASleepingThread) {
  start_cloud_uploader(r.app, clock);
  clock.wait_passes(1);
  stop_cloud_uploader(r.app);
  EXPECT_FALSE(state().uploader.running());
  EXPECT_EQ(clock.passes(), 1u);
  state().stop = false;
}

}  // namespace
}  // namespace cloud

/*
 * Keeps the latest usage report in memory and in a cache file, and renews it on a detached worker
 * that probes the enabled providers in parallel. A read answers with what is stored, without
 * waiting for probes, and starts the worker when that is stale. The worker merges answers as they
 * arrive, storing and emitting a "running" report after each, then stores, saves and emits the
 * "ready" one. running_ admits one worker at a time, and rerun_ sends it round again for a change
 * made meanwhile. mutex_ guards the stored report, probes_mutex_ the ids of probes still out.
 */
#include "usage/store.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "platform/credentials.hpp"
#include "usage/api_keys.hpp"
#include "usage/preferences.hpp"
#include "usage/probes/probes.hpp"
#include "usage/quota_history.hpp"

namespace ondra::usage {

namespace {

// The duration runs from the start of the run, so it grows from one interim report to the next.
SubscriptionUsageReport report_of(std::vector<ProviderUsage> providers, core::Instant started,
                                  std::string_view status) {
  SubscriptionUsageReport report;
  report.providers = std::move(providers);
  report.sampled_at_unix_ms = static_cast<std::int64_t>(core::now_unix_ms());
  report.duration_ms = core::elapsed_ms(started);
  report.scan_status = status;
  return report;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Results of one run's probes, handed from the pool to the worker. Shared with the probe
// jobs, so a job that outlives its run's wait still has somewhere to look; once the run has
// given a provider up, that provider's late answer is dropped.
struct ProbeResults {
  // Guards both lists, so an answer is either queued before its provider is given up or dropped
  // after.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ProviderUsage> results;
  std::vector<std::string> given_up;
};

}  // namespace

std::filesystem::path subscription_cache_path() { return core::app_data_dir() / "subscription-cache.json"; }

// A missing file and an invalid one look the same to the caller: nothing.
std::optional<SubscriptionUsageReport> load_subscription_cache() {
  auto text = core::read_data_file(subscription_cache_path());
  if (!text) return std::nullopt;
  return parse_subscription_usage_report(*text);
}

bool save_subscription_cache(const SubscriptionUsageReport& report) {
  const auto path = subscription_cache_path();
  (void)core::create_folders(path.parent_path());
  // The outcome of making the folder is ignored above; only the success of this write is reported.
  return core::write_file_atomic(path, report_pretty_text(report)).ok();
}

// An id's rank is its place in `order`; unlisted ids all rank last and keep their relative order.
// With the order codex, claude, the list claude, openrouter, codex has ranks 1, 2, 0 and becomes
// codex, claude, openrouter. If codex is disabled, the partition then moves it behind openrouter.
void sort_providers(std::vector<ProviderUsage>& providers, const std::vector<std::string>& order) {
  if (!order.empty()) {
    auto rank = [&](const ProviderUsage& usage) {
      return static_cast<std::size_t>(std::find(order.begin(), order.end(), usage.id) - order.begin());
    };
    std::stable_sort(providers.begin(), providers.end(),
                     [&](const ProviderUsage& a, const ProviderUsage& b) { return rank(a) < rank(b); });
  }
  std::stable_partition(providers.begin(), providers.end(), [](const ProviderUsage& usage) { return !usage.disabled; });
}

// The store has to be owned by a shared_ptr, because the worker and the probe jobs keep it alive
// through shared_from_this().
std::shared_ptr<UsageStore> UsageStore::create(UsageHooks hooks) {
  return std::shared_ptr<UsageStore>(new UsageStore(std::move(hooks)));
}

// Called before mutex_ is taken, as the first call takes it itself. A missing or invalid cache
// also uses up the one attempt and leaves the store empty.
void UsageStore::ensure_started() {
  std::call_once(started_, [this] {
    auto cached = load_subscription_cache();
    if (!cached) return;
    std::lock_guard lock(mutex_);
    // Back-dated, so the first read counts it stale and refreshes.
    stored_ = Stored{std::move(*cached), hooks_.monotonic_now() - kFreshness};
  });
}

// An instant ahead of the clock reading counts as fresh. Otherwise the age is cut to whole seconds
// and must be strictly below kFreshness.
bool UsageStore::fresh(const Stored& stored) const {
  const auto now = hooks_.monotonic_now();
  if (stored.instant > now) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - stored.instant) < kFreshness;
}

void UsageStore::store(const SubscriptionUsageReport& report) {
  std::lock_guard lock(mutex_);
  stored_ = Stored{report, hooks_.monotonic_now()};
}

std::optional<SubscriptionUsageReport> UsageStore::stored_copy() {
  ensure_started();
  std::lock_guard lock(mutex_);
  if (!stored_) return std::nullopt;
  return stored_->report;
}

SubscriptionUsageReport UsageStore::load_usage_report(bool force_refresh) {
  ensure_started();
  if (!force_refresh) {
    std::lock_guard lock(mutex_);
    if (stored_ && fresh(*stored_)) return stored_->report;
  }
  // Copied before the refresh starts, so the answer is the earlier report and not a half-merged
  // one from the new run.
  auto copy = stored_copy();
  start_usage_refresh();
  SubscriptionUsageReport answer = copy ? std::move(*copy) : placeholder_usage_report("running");
  if (running_.load()) answer.scan_status = "running";
  return answer;
}

void UsageStore::start_usage_refresh() {
  bool expected = false;
  // Only the caller that turns the flag from false to true starts a thread; the others rely on the
  // worker already running.
  if (!running_.compare_exchange_strong(expected, true)) return;
  try {
    std::thread([self = shared_from_this()] { self->run_worker(); }).detach();
  } catch (...) {
    running_.store(false);  // no thread: the next read may try again
  }
}

void UsageStore::invalidate_usage_report() {
  ensure_started();
  {
    std::lock_guard lock(mutex_);
    if (stored_) stored_->instant = hooks_.monotonic_now() - kFreshness;
  }
  // Set before the start: a worker already running finds it at the end of its run and goes round
  // again, while a new worker clears it and runs once.
  rerun_.store(true);
  start_usage_refresh();
}

void UsageStore::rerun_if_running() {
  if (running_.load()) rerun_.store(true);
}

// `change` runs under mutex_, so it must not call back into the store. Only the copy in memory
// changes: its age stays as it was, and nothing is saved or emitted here.
std::optional<SubscriptionUsageReport> UsageStore::change_stored_report(
    const std::function<void(SubscriptionUsageReport&)>& change) {
  ensure_started();
  std::lock_guard lock(mutex_);
  if (!stored_) return std::nullopt;
  change(stored_->report);
  return stored_->report;
}

void UsageStore::emit_usage_updated(const SubscriptionUsageReport& report) const {
  if (hooks_.emit) hooks_.emit(report);
}

void UsageStore::run_worker() {
  for (;;) {
    rerun_.store(false);  // preferences are read after this, so an earlier change is seen
    SubscriptionUsageReport final_report = run_once();
    // Read and cleared in one step, so a request is not lost between the two. When another round
    // follows, running_ stays set and no second worker can start.
    const bool again = rerun_.exchange(false);
    if (!again) running_.store(false);
    emit_usage_updated(final_report);
    if (again) continue;
    // A change asked for between the last check and the cleared flag.
    if (rerun_.load()) start_usage_refresh();
    return;
  }
}

// Takes the report in memory, else the cache file, else placeholders. Table providers missing from
// it are added as failed, so every one has an entry to merge into.
std::vector<ProviderUsage> UsageStore::starting_list(const std::vector<std::string>& disabled,
                                                     const std::vector<std::string>& order) {
  std::vector<ProviderUsage> list;
  if (auto copy = stored_copy())
    list = std::move(copy->providers);
  else if (auto cached = load_subscription_cache())
    list = std::move(cached->providers);
  else
    list = placeholder_usage_report("running").providers;
  for (const auto& row : kProviderTable) {
    const bool present = std::any_of(list.begin(), list.end(), [&](const ProviderUsage& u) { return u.id == row.id; });
    if (!present) list.push_back(failed_provider_usage(row.id));
  }
  // Stored flags are overwritten by the current preferences; an id outside the table is never
  // disabled.
  for (auto& entry : list) entry.disabled = find_provider(entry.id) && contains(disabled, entry.id);
  sort_providers(list, order);
  return list;
}

// Works on its own list, and each merge replaces the stored report with it whole. Disabled
// providers are not probed and keep their earlier figures.
SubscriptionUsageReport UsageStore::run_once() {
  const auto started = core::monotonic_now();
  const auto disabled = hooks_.disabled_providers ? hooks_.disabled_providers() : std::vector<std::string>{};
  const auto order = hooks_.provider_order ? hooks_.provider_order() : std::vector<std::string>{};
  std::vector<ProviderUsage> list = starting_list(disabled, order);

  auto results = std::make_shared<ProbeResults>();
  std::vector<std::pair<std::string, std::shared_ptr<ProbeStop>>> outstanding;
  for (const auto& row : kProviderTable) {
    if (contains(disabled, row.id)) continue;
    const std::string id(row.id);
    {
      // Still out from a run that gave it up: it keeps the entry it has.
      std::lock_guard lock(probes_mutex_);
      if (contains(probes_out_, id)) continue;
      // Entered before the job is posted and removed by the job itself, so the id stays listed
      // even after its run has given it up.
      probes_out_.push_back(id);
    }
    auto stop = std::make_shared<ProbeStop>();
    outstanding.emplace_back(id, stop);
    try {
      core::post_blocking([self = shared_from_this(), results, id, stop] {
        const auto probe_started = core::monotonic_now();
        ProviderUsage entry;
        try {
          entry = self->hooks_.probe(id, stop);
        } catch (...) {
          entry = failed_provider_usage(id);
        }
        // The run crosses providers off by id; an answer under another id would leave this one
        // outstanding and overwrite the wrong entry.
        if (entry.id != id) entry = failed_provider_usage(id);
        {
          // Released before the answer is handed over; otherwise the next run could still find the
          // id listed and skip the provider.
          std::lock_guard lock(self->probes_mutex_);
          std::erase(self->probes_out_, id);
        }
        ProviderUsage audited = entry;
        {
          std::lock_guard lock(results->mutex);
          if (contains(results->given_up, id)) return;  // its run has already answered for it
          results->results.push_back(std::move(entry));
          results->arrived.notify_one();
        }
        // Outside the lock, so the hook does not hold up the worker. A given-up provider does not
        // get here; the run audits it instead.
        self->audit_probe(id, core::elapsed_ms(probe_started), audited);
      });
    } catch (...) {
      std::lock_guard lock(probes_mutex_);
      std::erase(probes_out_, id);
      outstanding.pop_back();  // not started: the provider keeps the entry it has
    }
  }

  // Replaces the entry in place, which keeps the sorted order. Only enabled providers are probed,
  // so the flag is cleared.
  auto merge = [&](ProviderUsage entry) {
    auto found = std::find_if(list.begin(), list.end(), [&](const ProviderUsage& u) { return u.id == entry.id; });
    entry.disabled = false;
    if (found != list.end())
      *found = std::move(entry);
    else
      list.push_back(std::move(entry));
    auto report = report_of(list, started, "running");
    store(report);
    emit_usage_updated(report);
  };

  // One deadline for the whole run: a slow first answer leaves less time for the others.
  const auto deadline = std::chrono::steady_clock::now() + hooks_.probe_limit;
  std::unique_lock lock(results->mutex);
  while (!outstanding.empty()) {
    if (results->results.empty()) {
      // False only when time is up and the queue is still empty, so an answer that has already
      // arrived is taken even past the deadline.
      if (!results->arrived.wait_until(lock, deadline, [&] { return !results->results.empty(); })) {
        // Given up: under the lock, so an answer that comes later is dropped by its job.
        for (const auto& [id, stop] : outstanding) results->given_up.push_back(id);
        break;
      }
    }
    ProviderUsage entry = std::move(results->results.front());
    results->results.pop_front();
    // Merging stores the report and calls the emit hook; meanwhile the jobs must be able to hand
    // over their answers.
    lock.unlock();
    std::erase_if(outstanding, [&](const auto& out) { return out.first == entry.id; });
    merge(std::move(entry));
    lock.lock();
  }
  lock.unlock();
  for (const auto& [id, stop] : outstanding) {  // given up: still out after the limit
    stop->request();                            // its children end, and it starts no other
    ProviderUsage failed = failed_provider_usage(id);
    audit_probe(id, core::elapsed_ms(started), failed);
    merge(std::move(failed));
  }

  auto final_report = report_of(list, started, "ready");
  // Also renews the stored instant, so freshness counts from the end of the run.
  store(final_report);
  (void)save_subscription_cache(final_report);
  if (hooks_.record_history) hooks_.record_history(final_report.providers);
  return final_report;
}

// Debug mode is asked for on each call, so switching it takes effect at once. A reason, when
// present, is the message even for an available entry.
void UsageStore::audit_probe(std::string_view id, std::uint64_t duration_ms, const ProviderUsage& entry) const {
  if (!hooks_.audit || !hooks_.debug_mode || !hooks_.debug_mode()) return;
  const bool available = entry.status == kStatusAvailable;
  const std::string message =
      entry.unavailable_reason ? *entry.unavailable_reason : "Cota confirmada · " + entry.source;
  hooks_.audit("subscription_usage_" + std::string(id), duration_ms, available ? "ok" : "error", message);
}

namespace {

// Guards the store and the hooks below.
std::mutex process_store_mutex;
std::shared_ptr<UsageStore> process_store;
UsageHooks process_hooks;

ProviderUsage system_probe(std::string_view id, const std::shared_ptr<ProbeStop>& stop) {
  // Built on the first probe and shared by all later ones; the language makes this initialization
  // safe across threads.
  static StoreCredentialReader reader(platform::system_credential_store());
  const ProviderProbe probe = probe_for(id);
  if (!probe) return failed_provider_usage(id);
  ProbeContext context = system_probe_context(&reader);
  // Ties the probe to its run, whose request to stop arrives through this object.
  context.bounds.stop = stop;
  return probe(context);
}

}  // namespace

UsageHooks system_usage_hooks() {
  UsageHooks hooks;
  hooks.probe = system_probe;
  hooks.disabled_providers = load_disabled_providers;
  hooks.provider_order = load_provider_order;
  // A lambda, because the function is overloaded and its bare name would be ambiguous here.
  hooks.record_history = [](const std::vector<ProviderUsage>& providers) { append_quota_history(providers); };
  return hooks;
}

// Has to come before the first usage_store(): the store is created from the hooks as they stand
// then, and later calls are ignored.
void configure_usage_store(std::function<void(const SubscriptionUsageReport&)> emit, std::function<bool()> debug_mode,
                           decltype(UsageHooks::audit) audit) {
  std::lock_guard lock(process_store_mutex);
  if (process_store) return;
  process_hooks = system_usage_hooks();
  process_hooks.emit = std::move(emit);
  process_hooks.debug_mode = std::move(debug_mode);
  process_hooks.audit = std::move(audit);
}

std::shared_ptr<UsageStore> usage_store() {
  std::lock_guard lock(process_store_mutex);
  if (!process_store) {
    // No probe means nothing was configured; the store then works without emit, debug mode or
    // audit.
    if (!process_hooks.probe) process_hooks = system_usage_hooks();
    process_store = UsageStore::create(process_hooks);
  }
  return process_store;
}

}  // namespace ondra::usage

// The page's contract holds only if each record is written as its schema says and each handler
// reads the arguments its row declares: these tests hold the written JSON and the reads against
// the declarations the page's types are generated from.

#include "shell/contract.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "monitor/audio.hpp"
#include "monitor/performance.hpp"
#include "monitor/performance_devices.hpp"
#include "monitor/system_overview.hpp"
#include "platform/system_drives.hpp"
#include "services/app_updates.hpp"
#include "services/services.hpp"
#include "services/startup.hpp"
#include "services/startup_inventory.hpp"
#include "shell/audit_log.hpp"
#include "shell/command_call.hpp"
#include "shell/command_table.hpp"
#include "shell/fake_window_host.hpp"
#include "shell/window_rules.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/disk_scan_progress.hpp"
#include "storage/disk_tree.hpp"
#include "storage/recent_files.hpp"
#include "uninstall/installed.hpp"
#include "uninstall/residue.hpp"
#include "uninstall/residue_cleanup.hpp"
#include "uninstall/restore_points.hpp"
#include "uninstall/runner.hpp"
#include "uninstall/session.hpp"
#include "usage/provider_settings.hpp"
#include "usage/quota_history.hpp"
#include "usage/records.hpp"

namespace ondra::shell {
namespace {

using core::Json;
using core::KeyPresence;
using core::RecordSchema;

// A type of the page's notation, parsed.
struct Type {
  // A name uses `name`, plus one part when it has an argument in angle brackets. A literal uses
  // `name` alone, a list has exactly one part, and alternatives have at least two, since the
  // parser returns a lone one unwrapped.
  enum class Kind { name, text_literal, list, alternatives } kind = Kind::name;
  std::string name;         // a primitive, a record or a type parameter; the literal's text
  std::vector<Type> parts;  // the list's element, the alternatives, or a generic record's argument
};

// A recursive descent parser with one method for each level of binding: alternatives() splits at
// "|", listed() adds "[]" after an item, and single() reads a name, a quoted literal or a group in
// parentheses. So "string | null[]" is a string or a list of nulls, while "(string | null)[]" is a
// list whose items may be either. The position is not reset, so a parser serves for one parse.
class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : text_(text) {}

  std::optional<Type> parse() {
    auto type = alternatives();
    skip_spaces();
    // Text left over is an error too: "string number" reads as a complete name first, and without
    // this test the rest would be dropped unnoticed.
    if (!type || at_ != text_.size()) return std::nullopt;
    return type;
  }

 private:
  void skip_spaces() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Moves past `c` only when it comes next. Spaces before it are skipped even when it does not,
  // which changes nothing, because spaces between the parts of a type carry no meaning.
  bool take(char c) {
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }

  std::optional<Type> alternatives() {
    Type all{Type::Kind::alternatives, {}, {}};
    // At least one item is required, and another after every "|", so both an empty text and
    // "string |" give no type.
    do {
      auto one = listed();
      if (!one) return std::nullopt;
      all.parts.push_back(std::move(*one));
    } while (take('|'));
    // Returned bare, so that parentheses around one type leave no trace and the checker can report
    // its precise reason rather than that no alternative fits.
    if (all.parts.size() == 1) return std::move(all.parts.front());
    return all;
  }

  std::optional<Type> listed() {
    auto type = single();
    // Each "[]" wraps what was read so far, so "number[][]" becomes a list of lists of numbers. An
    // opening bracket must be closed at once, as the notation has no sizes.
    while (type && take('[')) {
      if (!take(']')) return std::nullopt;
      type = Type{Type::Kind::list, {}, {std::move(*type)}};
    }
    return type;
  }

  std::optional<Type> single() {
    if (take('(')) {
      auto inner = alternatives();
      return inner && take(')') ? inner : std::nullopt;
    }
    if (take('"')) {
      // The opening quote is already taken and nothing is skipped after it, so spaces inside the
      // literal are kept. The next quote ends it, as there are no escapes.
      const auto end = text_.find('"', at_);
      if (end == std::string_view::npos) return std::nullopt;
      Type literal{Type::Kind::text_literal, std::string(text_.substr(at_, end - at_)), {}};
      at_ = end + 1;
      return literal;
    }
    skip_spaces();
    // The loop below casts to unsigned char because std::isalnum is undefined for the negative
    // values that a plain char may hold.
    const std::size_t begin = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
    // Nothing that can begin a type stands here, as at the end of the text or before a stray "|".
    // An empty name must not come out of this, since collect_unknown_names passes an empty
    // parameter to mean that there is none.
    if (at_ == begin) return std::nullopt;
    Type named{Type::Kind::name, std::string(text_.substr(begin, at_ - begin)), {}};
    // One argument at most: a comma after it is not the closing bracket and makes the whole text
    // fail.
    if (take('<')) {
      auto argument = alternatives();
      if (!argument || !take('>')) return std::nullopt;
      named.parts.push_back(std::move(*argument));
    }
    return named;
  }

  // A view, so the text has to stay alive during the parse. The result does not depend on it,
  // because each Type copies its name.
  std::string_view text_;
  std::size_t at_ = 0;
};

Type parsed(std::string_view text) {
  auto type = TypeParser(text).parse();
  EXPECT_TRUE(type) << "not a type: " << text;
  // The failed expectation lets the test go on, so a type must still be returned. "never" fits no
  // value, so a text that cannot be parsed cannot make a later check pass.
  return type.value_or(Type{Type::Kind::name, "never", {}});
}

// Null when the contract has no such record; the callers here test for that before they use the
// result.
const RecordSchema* find_record(std::string_view name) {
  for (const auto& record : record_schemas())
    if (record.name == name) return &record;
  return nullptr;
}

// These are the names that named_mismatch decides by itself. The two must agree: a name added here
// alone would pass as known and then be answered with "no record named".
bool is_primitive(std::string_view name) {
  return name == "string" || name == "number" || name == "boolean" || name == "null" || name == "never";
}

// Why a JSON value is not of a type, or empty when it is. `bound` is a generic record's argument.
class Checker {
 public:
  std::string mismatch(const Json& value, const Type& type, const Type* bound = nullptr) const {
    switch (type.kind) {
      case Type::Kind::alternatives:
        // One fitting alternative is enough. The reasons of those that failed are dropped, and the
        // message shows the whole value instead.
        for (const auto& part : type.parts)
          if (mismatch(value, part, bound).empty()) return {};
        return "no alternative fits " + core::dump_compact(value);
      case Type::Kind::list:
        if (!value.is_array()) return "not a list: " + core::dump_compact(value);
        // An empty list fits any list type, since there is no item to object to. The first item
        // that does not fit ends the check.
        for (const auto& item : value)
          if (auto why = mismatch(item, type.parts.front(), bound); !why.empty()) return "in a list: " + why;
        return {};
      case Type::Kind::text_literal:
        // A value that is not a text compares unequal to the literal, so no separate check of its
        // kind is needed.
        return value == type.name ? std::string() : "not \"" + type.name + "\": " + core::dump_compact(value);
      case Type::Kind::name:
        return named_mismatch(value, type, bound);
    }
    return "unknown type";
  }

  // Keys in the schema's order, each of its type; a key written always is never missing.
  std::string record_mismatch(const Json& value, const RecordSchema& record, const Type* argument) const {
    if (!value.is_object()) return std::string(record.name) + " is not an object: " + core::dump_compact(value);
    // `next` is the first field not yet accounted for. Written keys and declared fields are walked
    // together, so one pass finds missing, undeclared and misplaced keys. In the probe schema
    // below, the keys a and b move `next` to 2, and the loop at the end accepts that c was left
    // out because it may be absent.
    std::size_t next = 0;
    for (const auto& [key, item] : value.items()) {
      std::size_t at = next;
      // Fields passed over on the way to the key count as left out, which is allowed just for
      // those that may be absent. With b written before a, the search for b meets a first and
      // answers "Probe lacks a before b".
      while (at < record.fields.size() && record.fields[at].key != key) {
        if (record.fields[at].presence == KeyPresence::always)
          return std::string(record.name) + " lacks " + std::string(record.fields[at].key) + " before " + key;
        ++at;
      }
      // The search starts at `next`, not at the first field, so this is reached both by a key the
      // schema does not have and by a declared one that comes too late.
      if (at == record.fields.size()) return std::string(record.name) + " has a key it does not declare there: " + key;
      if (auto why = mismatch(item, parsed(record.fields[at].type), argument); !why.empty())
        return std::string(record.name) + "." + key + ": " + why;
      // Steps past the matched field, so that no field can be matched by two keys.
      next = at + 1;
    }
    for (; next < record.fields.size(); ++next)
      if (record.fields[next].presence == KeyPresence::always)
        return std::string(record.name) + " lacks " + std::string(record.fields[next].key);
    return {};
  }

 private:
  std::string named_mismatch(const Json& value, const Type& type, const Type* bound) const {
    const std::string& name = type.name;
    if (name == "string") return value.is_string() ? std::string() : "not a string: " + core::dump_compact(value);
    // Integers and fractions are alike here, as the page's notation has a single type for numbers.
    if (name == "number") return value.is_number() ? std::string() : "not a number: " + core::dump_compact(value);
    if (name == "boolean") return value.is_boolean() ? std::string() : "not a boolean: " + core::dump_compact(value);
    if (name == "null") return value.is_null() ? std::string() : "not null: " + core::dump_compact(value);
    // No value fits, not even null, so the check fails wherever a value turns up under this type.
    if (name == "never") return "a value where none is written";
    // Inside a generic record T stands for the argument: for a type such as Box<number>, a field
    // of type T is checked as a number. The argument was written outside the record, so it is
    // checked without a bound of its own. The name T is fixed here, so a generic record has to
    // call its parameter that.
    if (bound && name == "T") return mismatch(value, *bound);
    const RecordSchema* record = find_record(name);
    if (!record) return "no record named " + name;
    // Without an argument the bound is null, and a T in the record's fields is then looked up as a
    // record and reported as unknown.
    return record_mismatch(value, *record, type.parts.empty() ? nullptr : &type.parts.front());
  }
};

// An unknown name comes back as a reason like any other, so a misspelt sample fails with a text
// that says so.
std::string record_mismatch(std::string_view name, const Json& value) {
  const RecordSchema* record = find_record(name);
  if (!record) return "no record named " + std::string(name);
  return Checker().record_mismatch(value, *record, nullptr);
}

// Names that a type uses and the contract does not define.
void collect_unknown_names(const Type& type, std::string_view parameter, std::vector<std::string>& unknown) {
  // The name itself is checked first and its parts after it, so for a generic type both the record
  // and its argument must be known. The record's own parameter is exempt. Commands and events pass
  // an empty one, which equals no parsed name, so a T there is reported.
  if (type.kind == Type::Kind::name && !is_primitive(type.name) && type.name != parameter && !find_record(type.name))
    unknown.push_back(type.name);
  for (const auto& part : type.parts) collect_unknown_names(part, parameter, unknown);
}

TEST(PageContract, UsesOnlyTypesItDefines) {
  std::vector<std::string> unknown;
  for (const auto& record : record_schemas())
    for (const auto& field : record.fields) collect_unknown_names(parsed(field.type), record.type_parameter, unknown);
  // Replies are written in the page's notation for every command, but among arguments just those
  // of the record type name one; the others have a fixed kind.
  for (const auto& command : command_specs()) {
    collect_unknown_names(parsed(command.reply()), {}, unknown);
    for (const auto& arg : command.args)
      if (arg.type == ArgType::record) collect_unknown_names(parsed(arg.record), {}, unknown);
  }
  for (const auto& event : event_specs()) collect_unknown_names(parsed(event.payload()), {}, unknown);
  // The text after the expectation is evaluated only when it fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(unknown.empty()) << unknown.front();
}

// The checker itself, on a small schema: a passing record test must mean the JSON fits.
constexpr core::FieldSchema kProbeFields[] = {
    {"a", "number"},
    {"b", "string | null"},
    {"c", "DiskItemNode[]", core::kMayBeAbsent},
};
constexpr RecordSchema kProbe{"Probe", kProbeFields};

TEST(PageContract, CheckerRefusesWhatTheSchemaDoesNotSay) {
  // The cases differ from a fitting record in one respect each. The last shows that the check goes
  // down into a record held in a list. Lists are spelled with Json::array because braces around a
  // key and a value would make an object.
  struct Case {
    const char* what;
    Json value;
    bool fits;
  } cases[] = {
      {"every key", Json{{"a", 1}, {"b", "x"}, {"c", Json::array()}}, true},
      {"null and a key left out", Json{{"a", 1}, {"b", nullptr}}, true},
      {"a key always written is missing", Json{{"b", "x"}}, false},
      {"a key it does not declare", Json{{"a", 1}, {"b", "x"}, {"d", 1}}, false},
      {"keys out of order", Json{{"b", "x"}, {"a", 1}}, false},
      {"a value of the wrong type", Json{{"a", "1"}, {"b", "x"}}, false},
      {"null where none is allowed", Json{{"a", nullptr}, {"b", "x"}}, false},
      {"a held record that does not fit", Json{{"a", 1}, {"b", "x"}, {"c", Json::array({Json{{"id", "x"}}})}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Checker().record_mismatch(c.value, kProbe, nullptr).empty(), c.fits) << c.what;
}

storage::DiskItemNode sample_node() {
  // The child has a value where its parent has std::nullopt, so one tree shows both written forms
  // of that member, and the nesting shows that nodes inside nodes are checked too.
  storage::DiskItemNode child{"/d/a", "a", "/d/a", 5, 1, 0, false, 1'700'000'000'000, {}};
  return storage::DiskItemNode{"/d", "d", "/d", 5, 1, 1, true, std::nullopt, {child}};
}

uninstall::ResidueReport sample_residue_report() {
  uninstall::ResidueReport report;
  report.app_id = "app";
  report.display_name = "Programa";
  report.publisher = "Editora";
  report.version = "1.0";
  report.uninstall_string = "un.exe";
  report.install_location = "C:\\P";
  report.registry_keys.push_back({"k", "HKCU", "64", "Software\\P", "motivo", "high", true, "bloqueado"});
  uninstall::ResidueFolderNode leaf{"f2",         "b.txt",      "file",       "C:\\P\\b.txt", 3,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The folder sets the four members that the leaf leaves absent and also holds the leaf, so the
  // report covers both forms at the top level and one of them a level down.
  uninstall::ResidueFolderNode folder{"f1", "P", "folder", "C:\\P", 3, 1, std::vector{leaf}, "em uso", "limite"};
  report.folders = {folder, leaf};
  report.skipped_reason = "pulado";
  return report;
}

// `record` is a view and the samples name their records with string literals, so it stays valid
// wherever a sample is copied.
struct Sample {
  std::string_view record;
  Json written;
};

// Each record as its `to_json` writes it: with every optional value absent (a default record)
// and with every optional value present.
std::vector<Sample> record_samples() {
  std::vector<Sample> samples;
  // The values below are given by position. A member added in the middle of a struct shifts those
  // after it, and one added at the end takes its default without notice, so its present form goes
  // unchecked until a value is added here.
  auto both = [&](std::string_view record, const Json& absent, const Json& present) {
    samples.push_back({record, absent});
    samples.push_back({record, present});
  };

  both("AuditEntry", to_json(AuditEntry{}),
       to_json(AuditEntry{1, 2, "op", "storage", "native-backend", 3, "ok", "info", "Concluído"}));
  both("AuditStatus", to_json(AuditStatus{}), to_json(AuditStatus{true, 1, 2}));

  monitor::TopProcess group{"app", 7, 1.5, {7, 8}, 2, "Aplicativo", "Editora", 3.5, 0.5};
  monitor::SystemOverview overview{1, 2, 3, 4, 5, 6, 1, {group}, 9, "fonte"};
  both("ProcessGroup", to_json(monitor::TopProcess{}), to_json(group));
  both("SystemOverview", to_json(monitor::SystemOverview{}), to_json(overview));

  monitor::PerformanceDetails details{core::MeasuredValue<std::string>::of("GPU"),
                                      core::MeasuredValue<std::uint64_t>::of(1),
                                      core::MeasuredValue<double>::of(40),
                                      {monitor::ThermalSensor{"cpu", "CPU", 40, "ACPI"}}};
  both("PerformanceDetails", to_json(monitor::PerformanceDetails{}), to_json(details));
  // A further form of the same record: its measured values are unavailable and carry a reason,
  // unlike those of a default record. The full record is repeated because the helper takes a pair.
  both("PerformanceDetails", to_json(monitor::unavailable_performance_details("sem GPU")), to_json(details));

  // Here and in the disk below some measurements have a value and others a reason for having none,
  // so the generic record is checked in both forms inside a list.
  monitor::NetworkAdapter adapter{"eth0",
                                  "Ethernet",
                                  "Ativo",
                                  true,
                                  core::MeasuredValue<std::uint64_t>::of(1000),
                                  core::MeasuredValue<double>::of(1.5),
                                  core::MeasuredValue<double>::unavailable("sem leitura"),
                                  2};
  monitor::PhysicalDisk disk{0,
                             "Disco",
                             "SSD",
                             "NVMe",
                             core::MeasuredValue<std::uint64_t>::of(1),
                             core::MeasuredValue<std::string>::of("Saudável"),
                             core::MeasuredValue<double>::unavailable("sem sensor")};
  platform::SystemDrive drive{"/", "Sistema", 10, 5};
  monitor::DeviceSnapshot devices{core::MeasuredValue<std::vector<monitor::NetworkAdapter>>::of({adapter}),
                                  core::MeasuredValue<std::vector<monitor::PhysicalDisk>>::of({disk}),
                                  {drive}};
  // The sparse side is the snapshot the program gives when collection fails, not a default record
  // as for most of the others.
  both("DeviceSnapshot", to_json(monitor::unavailable_device_snapshot("falhou")), to_json(devices));
  both("SystemDrive", to_json(platform::SystemDrive{}), to_json(drive));

  monitor::AudioDevice speaker{"out", "Alto-falantes", true};
  monitor::AudioDeviceList devices_list{{speaker}, {speaker}, "in", "out", std::nullopt};
  both("AudioDeviceList", to_json(monitor::AudioDeviceList{}), to_json(devices_list));
  monitor::AudioAppSession session{"app", "Aplicativo", {3}, 1, 0.5F, false, false, "data:image/png;base64,AA=="};
  monitor::AudioMixer mixer{"out", "Alto-falantes", 0.25F, true, {session}, std::nullopt};
  both("AudioMixer", to_json(monitor::AudioMixer{}), to_json(mixer));
  both("AudioAppSession", to_json(monitor::AudioAppSession{}), to_json(session));

  both("DiskItemNode", to_json(storage::DiskItemNode{}), to_json(sample_node()));
  both("CachedDiskScan", to_json(storage::CachedDiskScan{}),
       to_json(storage::CachedDiskScan{sample_node(), 1, 2, true, 3, "cancelada", storage::kDiskTreeVersion}));
  storage::DiskScanProgress progress{1, 2, "/d", sample_node()};
  both("DiskScanProgress", to_json(storage::DiskScanProgress{}), to_json(progress));
  both("DiskScanState", to_json(storage::DiskScanState{}),
       to_json(storage::DiskScanState{true, progress, sample_node(), "falhou"}));

  storage::CleanupItem item{"/t/a", "a", 1, false, 2};
  // Categories have no pair of their own. They are checked through the report that holds them, and
  // for that reason EveryRecordHasASample lists them by hand.
  storage::CleanupCategory category{"temp", "Temporários", "Arquivos", true, 1, 1, true, "parcial", {item}};
  both("CleanupItem", to_json(storage::CleanupItem{}), to_json(item));
  both("CleanupReport", to_json(storage::CleanupReport{}), to_json(storage::CleanupReport{{category}, 3}));
  both("CleanupResult", to_json(storage::CleanupResult{}), to_json(storage::CleanupResult{1, 2, 3, 4}));
  both("RecentFile", to_json(storage::RecentFile{}), to_json(storage::RecentFile{"/a.txt", "a.txt", "docs", 1, 2}));

  uninstall::InstalledApp app{"id",       "HKLM",  "64", "Software\\X", "X", "Editora", "1",
                              "20240101", "C:\\X", 10,   "un.exe",      true};
  both("InstalledAppsReport", to_json(uninstall::InstalledAppsReport{}),
       to_json(uninstall::InstalledAppsReport{{app}, "parcial", 2, 3}));
  both("InstalledApp", to_json(uninstall::InstalledApp{}), to_json(app));
  both("ResidueReport", to_json(uninstall::ResidueReport{}), to_json(sample_residue_report()));
  both("UninstallSessionInfo", to_json(uninstall::UninstallSessionInfo{}),
       to_json(uninstall::UninstallSessionInfo{"tok", sample_residue_report(), true, false, "sem suporte", 1}));
  both("UninstallCapabilities", to_json(uninstall::UninstallCapabilities{}),
       to_json(uninstall::UninstallCapabilities{true, false, "sem suporte", true}));
  uninstall::RestorePointResult restore_point{true, true, 4, "antes", std::nullopt};
  both("RestorePointResult", to_json(uninstall::RestorePointResult{}), to_json(restore_point));
  // `restore_point` leaves its last member absent, so this second pair is there to write that
  // member with a text.
  both("RestorePointResult", to_json(uninstall::RestorePointResult{false, false, 0, "antes", "sem suporte"}),
       to_json(restore_point));
  both("UninstallRunResult", to_json(uninstall::UninstallRunResult{}),
       to_json(uninstall::UninstallRunResult{
           true, 0, false, true, "nota", {"m"}, restore_point, sample_residue_report(), 5}));
  uninstall::ResidueCleanupItem cleaned{"k", "C:\\P", true, 3, "removido"};
  both("ResidueCleanupResult", to_json(uninstall::ResidueCleanupResult{}),
       to_json(uninstall::ResidueCleanupResult{1, 1, 1, 1, 3, {cleaned}, 4}));
  both("ResidueCleanupItem", to_json(uninstall::ResidueCleanupItem{}), to_json(cleaned));

  services::ServiceInfo service{"svc",       "Serviço", "Em execução", 4,     "Automático", 2,           10,
                                "C:\\s.exe", "data:,",  "LocalSystem", false, "microsoft",  "Microsoft", {"motivo"}};
  both("ServicesSummary", to_json(services::ServicesSummary{}),
       to_json(services::ServicesSummary{{service}, 1, 0, 0, 1, "parcial", 2}));
  both("ServiceInfo", to_json(services::ServiceInfo{}), to_json(service));
  both("StartupItem", to_json(services::StartupItem{}),
       to_json(services::StartupItem{"app", "app.exe", "HKCU Run", true, false, "bloqueado", "alto", 120, "data:,"}));
  both("StartupRegistration", to_json(services::StartupRegistration{}),
       to_json(services::StartupRegistration{true, "ondra.exe --minimized-to-tray"}));
  services::PendingUpdate update{"Id", "Nome", "1", "2", "winget", false, "fixado"};
  both("PendingUpdatesReport", to_json(services::PendingUpdatesReport{}),
       to_json(services::PendingUpdatesReport{{update}, 1, "parcial", 2}));
  // No optional values; its phase is one of a few words.
  both("UpgradeProgress", to_json(services::UpgradeProgress{"*", "started", ""}),
       to_json(services::UpgradeProgress{"Id", "log", "linha"}));

  usage::QuotaWindow window{"5h", "5 horas", 10, 90, 300, 1'700'000'000, "em 2 h", std::nullopt};
  usage::ProviderUsage provider{"codex", "Codex", "OpenAI", "Plus", "wsl", "available", {window}, 1,
                                2,       1,       3,        4,      "api", "motivo",    false};
  both("SubscriptionUsageReport", to_json(usage::SubscriptionUsageReport{}),
       to_json(usage::SubscriptionUsageReport{{provider}, 1, 2, "nota", "idle"}));
  both("ProviderUsage", to_json(usage::ProviderUsage{}), to_json(provider));
  both("QuotaWindow", to_json(usage::QuotaWindow{}), to_json(window));
  both("SubscriptionSettings", to_json(usage::SubscriptionSettings{}),
       to_json(usage::SubscriptionSettings{true, "sk-…abcd", true, "oc-…abcd", {"codex"}, {"claude", "codex"}}));
  usage::QuotaHistoryPoint point{"codex", "5h", "5 horas", 10, 90, 1, 2};
  both("QuotaHistoryResponse", to_json(usage::QuotaHistoryResponse{}),
       to_json(usage::QuotaHistoryResponse{{point}, 35}));
  both("QuotaHistoryPoint", to_json(usage::QuotaHistoryPoint{}), to_json(point));
  return samples;
}

TEST(PageContract, RecordsAreWrittenAsTheirSchemasSay) {
  // An empty reason means that the record fits. Comparing with it makes a failure print the
  // reason, next to the JSON that caused it.
  for (const auto& sample : record_samples())
    EXPECT_EQ(record_mismatch(sample.record, sample.written), "") << core::dump_compact(sample.written);
}

// Every record the page is told of is held against written samples: its own, or those of the
// records that hold it; the close request is the window events' and the recent-files query is
// written only by the page.
TEST(PageContract, EveryRecordHasASample) {
  // A record added to the contract fails this test until it has a sample or is named here. Name
  // one here only when a sample of another record really contains it, or when it is covered
  // elsewhere.
  std::set<std::string_view> sampled{"MeasuredValue",   "CloseRequest",      "RecentFilesQuery", "ThermalSensor",
                                     "NetworkAdapter",  "PhysicalDisk",      "AudioDevice",      "CleanupCategory",
                                     "RegistryResidue", "ResidueFolderNode", "PendingUpdate"};
  // The samples are gone after this loop, but their names are views of string literals, so the set
  // may keep them.
  for (const auto& sample : record_samples()) sampled.insert(sample.record);
  for (const auto& record : record_schemas()) EXPECT_TRUE(sampled.contains(record.name)) << record.name;
}

// The window events' payloads, as the window rules send them.
TEST(PageContract, WindowEventsCarryTheirDeclaredPayloads) {
  testing::FakeApp app;
  app.tray_icon.exists = true;
  app.tray_icon.shown = false;  // nothing could bring a hidden window back: the page is asked
  (void)handle_window_event(app, "main", WindowEvent{WindowEvent::Kind::close_requested, false});
  // Set between the two events, because the first needs the icon hidden and the second is sent
  // with it shown.
  app.tray_icon.shown = true;
  (void)handle_window_event(app, "tray-flyout", WindowEvent{WindowEvent::Kind::focus_changed, true});
  // Without any event the loop below would check nothing and the test would pass.
  ASSERT_FALSE(app.events.empty());
  for (const auto& [name, payload] : app.events) {
    const EventSpec* declared = nullptr;
    for (const auto& event : event_specs())
      if (event.name == name) declared = &event;
    // This must end the test, since `declared` is dereferenced on the next line.
    ASSERT_NE(declared, nullptr) << name;
    EXPECT_EQ(Checker().mismatch(payload, parsed(declared->payload())), "") << name;
  }
}

// A few commands that only read the program's own state, answered through the real table.
TEST(PageContract, RepliesFitTheTablesTypes) {
  for (const char* name : {"get_debug_mode", "get_debug_audit_info", "get_debug_log", "get_current_window_label",
                           "is_disk_scanning", "get_disk_scan_state", "get_system_drives"}) {
    // Read straight after the dispatch, with no wait. A command added to the list must therefore
    // answer before dispatch_command returns; one that runs on a worker would need a promise.
    Json reply;
    Request request;
    request.command = name;
    request.args = Json::object();
    request.window = "main";
    request.app = std::make_shared<testing::FakeApp>();
    request.reply = [&reply](bool ok, Json value) { reply = ok ? std::move(value) : Json("failed"); };
    ASSERT_TRUE(dispatch_command(std::move(request)));
    // The lookup cannot give null here, because the dispatch above has already found the name.
    EXPECT_EQ(Checker().mismatch(reply, parsed(find_command(name)->reply())), "") << name;
  }
}

// With a bytes payload every argument is refused and no body runs, but the handler still reads
// each of its arguments: a read its row does not declare, or a declared one it skips, answers
// the fault instead of the refusal of the first declared key.
TEST(CommandTable, HandlersReadExactlyTheArgumentsTheirRowsDeclare) {
  for (const auto& spec : command_specs()) {
    // With no arguments there is nothing to refuse, so the command's body would really run.
    if (spec.args.empty()) continue;
    Json reply;
    Request request;
    request.command = std::string(spec.name);
    request.bytes_payload = true;
    request.window = "main";
    request.app = std::make_shared<testing::FakeApp>();
    request.reply = [&reply](bool, Json value) { reply = std::move(value); };
    // The row's handler is called directly, not through dispatch_command, and the reply is read
    // just below, so even a worker command has to refuse on this thread.
    spec.run(std::move(request), spec);
    // Every read fails with this payload and the first refusal is the one answered, so the key
    // must be the first of the row.
    const std::string key(spec.args.front().key);
    EXPECT_EQ(reply, "invalid args `" + key + "` for command `" + std::string(spec.name) + "`: command " +
                         std::string(spec.name) + " expected a value for key " + key +
                         " but the IPC call used a bytes payload");
  }
}

TEST(CommandTable, AReadOutsideTheDeclarationIsAnsweredAsAFault) {
  constexpr ArgSpec declared[] = {{"path", ArgType::text}, {"reveal", ArgType::boolean}};
  // The row has no handler because it is not in the table and nobody dispatches it; it serves only
  // to tell the call which reads are declared.
  const CommandSpec spec{"probe_command", ThreadKind::event_loop, nullptr, declared, &reply_type<std::nullptr_t>};
  struct Case {
    const char* what;
    void (*reads)(Call&);
    std::string fault;
  } cases[] = {
      {"another key", [](Call& call) { (void)call.text("folder"); },
       "O comando probe_command leu o argumento folder de um modo que a sua declaração não prevê."},
      {"another type", [](Call& call) { (void)call.boolean("path"); },
       "O comando probe_command leu o argumento path de um modo que a sua declaração não prevê."},
      {"optional for required", [](Call& call) { (void)call.optional_text("path"); },
       "O comando probe_command leu o argumento path de um modo que a sua declaração não prevê."},
      {"a declared one left unread", [](Call& call) { (void)call.text("path"); },
       "O comando probe_command não leu o argumento reveal que declara."},
  };
  for (const auto& c : cases) {
    Json reply;
    Request request;
    request.command = "probe_command";
    // All three keys have values, even the undeclared one, so no case can fail because a key is
    // missing. Reading the text in `path` as a boolean must answer the fault of the declaration,
    // not the refusal of the value's type, so the declaration has to be checked first.
    request.args = Json{{"path", "/tmp"}, {"reveal", true}, {"folder", "/tmp"}};
    request.reply = [&reply](bool, Json value) { reply = std::move(value); };
    Call call(std::move(request), spec);
    c.reads(call);
    // Asking this also ends the reading: in the last case nothing is wrong until refused() finds
    // that `reveal` was not read. A handler must therefore read all its declared arguments before
    // it asks.
    EXPECT_TRUE(call.refused()) << c.what;
    EXPECT_EQ(reply, c.fault) << c.what;
  }
}

}  // namespace
}  // namespace ondra::shell

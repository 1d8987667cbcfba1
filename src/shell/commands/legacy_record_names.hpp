/*
 * Overloads picked by pointer type return the name held in a record's schema. The argument is
 * unnamed and never read, so a null pointer of the right type is enough to ask. Each group sits in
 * a record namespace, where argument-dependent lookup can find it from an unqualified call.
 */
#pragma once
// TEMPORARY: names of records whose tables are not written yet.
#include <string_view>
namespace ondra::monitor {
inline std::string_view legacy_record_name(const AudioDeviceList*) { return kAudioDeviceListSchema.name; }
inline std::string_view legacy_record_name(const AudioMixer*) { return kAudioMixerSchema.name; }
inline std::string_view legacy_record_name(const DeviceSnapshot*) { return kDeviceSnapshotSchema.name; }
inline std::string_view legacy_record_name(const PerformanceDetails*) { return kPerformanceDetailsSchema.name; }
inline std::string_view legacy_record_name(const SystemOverview*) { return kSystemOverviewSchema.name; }
}  // namespace ondra::monitor
namespace ondra::platform {
inline std::string_view legacy_record_name(const SystemDrive*) { return kSystemDriveSchema.name; }
}  // namespace ondra::platform
namespace ondra::shell {
inline std::string_view legacy_record_name(const AuditEntry*) { return kAuditEntrySchema.name; }
inline std::string_view legacy_record_name(const AuditStatus*) { return kAuditStatusSchema.name; }
}  // namespace ondra::shell

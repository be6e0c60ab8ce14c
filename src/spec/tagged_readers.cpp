// The tagged records (scaling, health check, storage entry): their variants and tag values.
#include "spec_readers.h"

namespace orvane::spec {

// Both bounds must be present, while cooldown and targets may be left out; the description lists
// only keys and whether they are required, so min above max reads here without complaint.
const RecordDescription<ScaleAdaptive>& describe(std::type_identity<ScaleAdaptive>) {
  static constexpr Field<ScaleAdaptive> fields[] = {
      field<&ScaleAdaptive::min>("min", kRequired),
      field<&ScaleAdaptive::max>("max", kRequired),
      field<&ScaleAdaptive::cooldown>("cooldown"),
      field<&ScaleAdaptive::targets>("targets"),
  };
  // Both the field array and the description are static constexpr, so the returned reference stays
  // valid for the whole program.
  static constexpr RecordDescription<ScaleAdaptive> description{"struct variant ScaleSpec::Adaptive", fields};
  return description;
}

const RecordDescription<ScaleFixed>& describe(std::type_identity<ScaleFixed>) {
  // A fixed mode holds one count, and leaving it out is a reading error.
  static constexpr Field<ScaleFixed> fields[] = {field<&ScaleFixed::replicas>("replicas", kRequired)};
  static constexpr RecordDescription<ScaleFixed> description{"struct variant ScaleSpec::Fixed", fields};
  return description;
}

// Manual mode has no fields of its own: the list is empty and other keys are passed with
// OtherKeys::Ignore, unlike the adaptive and fixed variants, which leave that argument out.
const RecordDescription<ScaleManual>& describe(std::type_identity<ScaleManual>) {
  static constexpr RecordDescription<ScaleManual> description{"struct variant ScaleSpec::Manual", {},
                                                              OtherKeys::Ignore};
  return description;
}

// Every target is optional, so a mapping with none of these keys still reads into a ScaleTargets
// with none set.
const RecordDescription<ScaleTargets>& describe(std::type_identity<ScaleTargets>) {
  static constexpr Field<ScaleTargets> fields[] = {
      field<&ScaleTargets::cpu>("cpu"),
      field<&ScaleTargets::memory>("memory"),
      field<&ScaleTargets::rps>("rps"),
  };
  static constexpr RecordDescription<ScaleTargets> description{"struct ScaleTargets", fields};
  return description;
}

// All three health check variants pass OtherKeys::Ignore, while the storage variants below do not.
const RecordDescription<HealthTcp>& describe(std::type_identity<HealthTcp>) {
  static constexpr Field<HealthTcp> fields[] = {field<&HealthTcp::port>("port", kRequired)};
  static constexpr RecordDescription<HealthTcp> description{"struct variant HealthCheck::Tcp", fields,
                                                            OtherKeys::Ignore};
  return description;
}

// The URL is required; expect_status may be omitted.
const RecordDescription<HealthHttp>& describe(std::type_identity<HealthHttp>) {
  static constexpr Field<HealthHttp> fields[] = {
      field<&HealthHttp::url>("url", kRequired),
      field<&HealthHttp::expect_status>("expect_status"),
  };
  static constexpr RecordDescription<HealthHttp> description{"struct variant HealthCheck::Http", fields,
                                                             OtherKeys::Ignore};
  return description;
}

const RecordDescription<HealthCommand>& describe(std::type_identity<HealthCommand>) {
  static constexpr Field<HealthCommand> fields[] = {field<&HealthCommand::command>("command", kRequired)};
  static constexpr RecordDescription<HealthCommand> description{"struct variant HealthCheck::Command", fields,
                                                                OtherKeys::Ignore};
  return description;
}

// A bind entry needs both its source and its target; readonly is optional.
const RecordDescription<StorageBind>& describe(std::type_identity<StorageBind>) {
  static constexpr Field<StorageBind> fields[] = {
      field<&StorageBind::source>("source", kRequired),
      field<&StorageBind::target>("target", kRequired),
      field<&StorageBind::readonly>("readonly"),
  };
  static constexpr RecordDescription<StorageBind> description{"struct variant StorageSpec::Bind", fields};
  return description;
}

// A named volume is found by name, mounted at target, and may also give readonly and a tier.
const RecordDescription<StorageNamed>& describe(std::type_identity<StorageNamed>) {
  static constexpr Field<StorageNamed> fields[] = {
      field<&StorageNamed::name>("name", kRequired),
      field<&StorageNamed::target>("target", kRequired),
      field<&StorageNamed::readonly>("readonly"),
      field<&StorageNamed::tier>("tier"),
  };
  static constexpr RecordDescription<StorageNamed> description{"struct variant StorageSpec::Named", fields};
  return description;
}

// Only the mount target is required; the tier may be left out.
const RecordDescription<StorageAnonymous>& describe(std::type_identity<StorageAnonymous>) {
  static constexpr Field<StorageAnonymous> fields[] = {
      field<&StorageAnonymous::target>("target", kRequired),
      field<&StorageAnonymous::tier>("tier"),
  };
  static constexpr RecordDescription<StorageAnonymous> description{"struct variant StorageSpec::Anonymous",
                                                                   fields};
  return description;
}

// Size and mode are optional, so an entry with only a target reads successfully.
const RecordDescription<StorageTmpfs>& describe(std::type_identity<StorageTmpfs>) {
  static constexpr Field<StorageTmpfs> fields[] = {
      field<&StorageTmpfs::target>("target", kRequired),
      field<&StorageTmpfs::size>("size"),
      field<&StorageTmpfs::mode>("mode"),
  };
  static constexpr RecordDescription<StorageTmpfs> description{"struct variant StorageSpec::Tmpfs", fields};
  return description;
}

// Bucket and target are required; prefix, readonly, endpoint and credentials may all be absent.
const RecordDescription<StorageS3>& describe(std::type_identity<StorageS3>) {
  static constexpr Field<StorageS3> fields[] = {
      field<&StorageS3::bucket>("bucket", kRequired),
      field<&StorageS3::prefix>("prefix"),
      field<&StorageS3::target>("target", kRequired),
      field<&StorageS3::readonly>("readonly"),
      field<&StorageS3::endpoint>("endpoint"),
      field<&StorageS3::credentials>("credentials"),
  };
  static constexpr RecordDescription<StorageS3> description{"struct variant StorageSpec::S3", fields};
  return description;
}

const TaggedDescription<ScaleSpec>& describe(std::type_identity<ScaleSpec>) {
  // The value under "mode" chooses the scaling variant; these three strings are the values the
  // description accepts.
  static constexpr std::string_view tags[] = {"adaptive", "fixed", "manual"};
  static constexpr TaggedDescription<ScaleSpec> description{"internally tagged enum ScaleSpec", "mode", tags};
  return description;
}

const TaggedDescription<HealthCheck>& describe(std::type_identity<HealthCheck>) {
  // Health checks and storage entries both use the key "type" to pick their variant.
  static constexpr std::string_view tags[] = {"tcp", "http", "command"};
  static constexpr TaggedDescription<HealthCheck> description{"internally tagged enum HealthCheck", "type", tags};
  return description;
}

const TaggedDescription<StorageSpec>& describe(std::type_identity<StorageSpec>) {
  // Five storage variants, one tag value for each variant record described above.
  static constexpr std::string_view tags[] = {"bind", "named", "anonymous", "tmpfs", "s3"};
  static constexpr TaggedDescription<StorageSpec> description{"internally tagged enum StorageSpec", "type", tags};
  return description;
}

}  // namespace orvane::spec

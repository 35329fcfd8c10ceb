// The capability reference columns that results and library entries share.
export const CAPABILITY_COLUMNS = [
  'capability_instance_ref_key',
  'capability_owner_type',
  'capability_owner_id',
  'capability_instance_id',
  'capability_kind',
  'capability_owner_display_name',
  'capability_display_name',
  'capability_qualified_display_name',
  'capability_display_state',
  'capability_detail_target_json',
] as const;

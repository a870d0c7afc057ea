// The settings keys that record the one-time conversions of stored ABC tag
// sets as done. Kept apart so start-up can check them without loading the
// tag catalogue.
export const ABC_CONVERSION_MARKERS = Object.freeze({
  presets: 'abcTagSets:migrated',
  functionFocused: 'abcTagSets:v4-ff-removed',
});

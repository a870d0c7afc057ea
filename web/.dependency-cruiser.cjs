// The front end's layers, lowest first: ipc (the bridge to the native side),
// data (records, storage, caches), domain (what the records mean: statistics,
// findings, the recording rules, plain logic that several features read),
// shared (what every feature uses: toasts,
// build flags, navigation, theme, telemetry, shared UI), features (one folder
// each, reached from outside only through its index.ts), app (the frame that
// composes the features). A module imports only from its own layer or below.
// Tests and test support may reach upward to put the pieces together.
const notTests = '(\\.(test|bench|fixture)\\.tsx?$|/testing/|/testing\\.tsx?$)';

const upward = (name, from, to, comment) => ({
  name,
  comment,
  severity: 'error',
  from: { path: from, pathNot: notTests },
  to: { path: to },
});

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'Modules that import each other, directly or round a longer loop, cannot be read or tested one at a time.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    upward('ipc-imports-only-ipc', '^src/ipc/', '^src/(data|shared|domain|features|app|recovery)/',
      'The bridge to the native side sits at the bottom: it imports nothing of ours but itself.'),
    upward('data-imports-only-ipc', '^src/data/', '^src/(shared|domain|features|app|recovery)/',
      'Records, storage and caches import only the bridge below them; the record types they need live in data/.'),
    upward('domain-imports-only-data', '^src/domain/', '^src/(shared|features|app|recovery)/',
      'What the records mean is plain logic over data/: it imports no screen, no shared UI and no feature.'),
    upward('shared-imports-no-feature', '^src/(shared|domain)/', '^src/(features|app|recovery)/',
      'What every feature uses cannot depend on a feature or on the frame.'),
    upward('features-import-no-app', '^src/features/', '^src/(app|recovery)/',
      'Features are composed by app/; they never reach up into it. Move what they need into shared/.'),
    {
      name: 'feature-through-its-index',
      comment: 'A feature reaches another feature only through that feature’s index.ts.',
      severity: 'error',
      from: { path: '^src/features/([^/]+)/', pathNot: notTests },
      to: {
        path: '^src/features/[^/]+/',
        pathNot: ['^src/features/$1/', '^src/features/[^/]+/index\\.tsx?$'],
      },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^src/.*\\.css$' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs'] },
  },
};

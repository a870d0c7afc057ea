// Returned observations: each bundle the phone sends back is taken in as a
// session of its student, or kept in the retained list for the phone menu.
export { useBundleIngest } from './useBundleIngest';
export {
  retainedBundles,
  retryVoiceModelBundles,
  dropRetainedBundle,
  retryRetainedBundle,
  enqueueBundleIngest,
  type RetainedBundle,
  type IngestTrigger,
} from './ingestQueue';
export { ingestLandedBundle, type IngestOutcome, type IngestSuccess, type IngestFailure, type IngestFailureCode } from './ingestBundle';
export { checkBundleBinding, returnedSessionId } from './bindingCheck';
export { classifyFailure, type RetainedClass } from './ingestNotices';

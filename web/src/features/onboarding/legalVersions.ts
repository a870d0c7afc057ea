// The current versions of the terms of service and the privacy policy: all
// that start-up needs to decide whether the agreement must be asked again.
export const TERMS_VERSION = '0.17';
export const PRIVACY_VERSION = '0.21';

// Values fixed when the front end is built. The outside services have no
// address unless the build names one; with none, nothing is sent and nothing waits.
export const APP_VERSION = '1.0.4';
export const ENVIRONMENT = import.meta.env.DEV ? 'development' : 'production';

const env = import.meta.env as Record<string, string | undefined>;
export const ANALYTICS_CAPTURE_URL = env.VITE_CORVANE_ANALYTICS_URL ?? '';
export const ANALYTICS_PROJECT_KEY = env.VITE_CORVANE_ANALYTICS_KEY ?? '';
export const CRASH_REPORT_URL = env.VITE_CORVANE_CRASH_REPORT_URL ?? '';

// Where Help leads: the product website, the documentation site and the
// support address. Empty: the menu item does nothing.
export const WEBSITE_URL = env.VITE_CORVANE_WEBSITE_URL ?? '';
export const DOCS_URL = env.VITE_CORVANE_DOCS_URL ?? '';
export const SUPPORT_EMAIL = env.VITE_CORVANE_SUPPORT_EMAIL ?? '';
// The companion's setup guide, linked from Settings › Companion.
export const COMPANION_GUIDE_URL = env.VITE_CORVANE_COMPANION_GUIDE_URL ?? '';

// Every Vitest file: queries that wait for the page to settle allow a loaded
// machine (CI, parallel builds) time to render, so they fail on behaviour,
// never on time alone.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 5000 });

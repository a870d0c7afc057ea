import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { afterFirstPaint } from './app/afterPaint';
import { preloadFirstScreen } from './app/screens/screens';
import { installContextMenuGuard } from './app/contextMenuGuard';
import { installErrorListeners } from './app/errorListeners';
import { shellPlatform } from './app/platform';
import './app/frame.css';
import { inDesktopShell } from './ipc';

installErrorListeners();
installContextMenuGuard();
if (inDesktopShell()) {
  const platform = shellPlatform(navigator.userAgent);
  if (platform) document.documentElement.setAttribute('data-platform', platform);
  // The end-to-end tests drive the local-model service in the window itself.
  if (navigator.webdriver) void import('./features/llm/automation');
}

// The starting frame is rendered before the page's first frame is drawn, so
// that the first frame already shows it (and the start-up sequence, which
// waits for a drawn frame, begins with that first one).
// Marks on the page's own clock show where a start's time goes (bench/cold_start_phases.mjs).
performance.mark('boot-script');
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
// The first screen's code is fetched while storage opens, once the frame has
// been drawn: fetched sooner, it would be parsed ahead of the first frame.
afterFirstPaint(() => {
  performance.mark('boot-first-frame');
  preloadFirstScreen();
});

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installContextMenuGuard } from '../app/contextMenuGuard';
import '../app/frame.css';
import './recovery.css';
import { RecoveryPage } from './RecoveryPage';

installContextMenuGuard();
// No settings can be read while the data is closed, so the window follows
// the system's light or dark appearance.
const dark = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
const applyTheme = () => document.documentElement.setAttribute('data-theme', dark?.matches ? 'dark' : 'light');
applyTheme();
dark?.addEventListener('change', applyTheme);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RecoveryPage />
  </StrictMode>,
);

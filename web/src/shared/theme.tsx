// Light, dark or the system's choice, a contrast level and a colour theme,
// applied to the root element; the style sheets do the rest.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { storage } from '../data/storage';
import { appLog } from './telemetry/appLog';
import { inDesktopShell, invokeValidated } from '../ipc';

/** The desktop shell's window chrome (title and menu bars) follows the page's theme preference. */
export const WINDOW_THEME_COMMAND = 'set_window_theme';

export type ThemePreference = 'light' | 'dark' | 'system';
export type Contrast = 'normal' | 'high';
export const COLOR_THEMES = ['corvane', 'harbor', 'iris', 'moss'] as const;
export type ColorTheme = (typeof COLOR_THEMES)[number];

const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;

export const loadTheme = async () => oneOf(await storage.get('prefs:theme'), ['light', 'dark', 'system'], 'light');
export const saveTheme = (value: ThemePreference) => storage.set('prefs:theme', value);
export const loadContrast = async () => oneOf(await storage.get('prefs:contrast'), ['normal', 'high'], 'normal');
export const saveContrast = (value: Contrast) => storage.set('prefs:contrast', value);
export const loadColorTheme = async () => oneOf(await storage.get('prefs:colorTheme'), COLOR_THEMES, 'corvane');
export const saveColorTheme = (value: ColorTheme) => storage.set('prefs:colorTheme', value);

export interface ThemeState {
  preference: ThemePreference;
  contrast: Contrast;
  colorTheme: ColorTheme;
}

interface ThemeContextValue extends ThemeState {
  mode: 'light' | 'dark';
  /** Each setter shows the value at once; it resolves false, with the old value back, when the write failed. */
  setPreference: (value: ThemePreference) => Promise<boolean>;
  toggle: () => Promise<boolean>;
  setContrast: (value: Contrast) => Promise<boolean>;
  setColorTheme: (value: ColorTheme) => Promise<boolean>;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}

function systemDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

/**
 * `initial` is the stored theme once start-up has read it; `settled` says
 * start-up is over even when it could not be read. Until one of the two, the
 * root element keeps the theme it came with (in the desktop window the shell
 * gives the page the stored theme before its first paint), so the first
 * frames never show a theme the page is about to leave.
 */
export function ThemeProvider({
  initial,
  settled = true,
  children,
}: {
  initial: ThemeState | null;
  settled?: boolean;
  children: ReactNode;
}) {
  const [state, setState] = useState<ThemeState>(() => initial ?? { preference: 'light', contrast: 'normal', colorTheme: 'corvane' });
  const [dark, setDark] = useState(systemDark);

  // Taken during the render in which it arrives, so that no frame (and no
  // report to the shell) ever shows the defaults in between.
  const [taken, setTaken] = useState(initial);
  if (initial !== taken) {
    setTaken(initial);
    if (initial) setState(initial);
  }

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    const follow = () => setDark(query.matches);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);

  const mode: 'light' | 'dark' = state.preference === 'system' ? (dark ? 'dark' : 'light') : state.preference;

  const known = initial !== null || settled;
  useEffect(() => {
    if (!known) return;
    const root = document.documentElement;
    root.setAttribute('data-theme', mode);
    if (state.contrast === 'high') root.setAttribute('data-contrast', 'high');
    else root.removeAttribute('data-contrast');
    if (state.colorTheme === 'corvane') root.removeAttribute('data-color-theme');
    else root.setAttribute('data-color-theme', state.colorTheme);
  }, [known, mode, state.contrast, state.colorTheme]);

  // The preference, not the resolved mode: "system" gives the chrome back to
  // the desktop, whose choice the page's own media query then reads too.
  useEffect(() => {
    if (!known || !inDesktopShell()) return;
    invokeValidated(WINDOW_THEME_COMMAND, { theme: state.preference }).catch((error: unknown) =>
      appLog.warn('[theme] the window could not follow the theme:', error),
    );
  }, [known, state.preference]);

  const stateRef = useRef(state);
  stateRef.current = state;
  /** Shows one member at once and writes it; a failed write puts the member back. */
  const apply = useCallback(<K extends keyof ThemeState>(member: K, value: ThemeState[K], save: (v: ThemeState[K]) => Promise<unknown>) => {
    const previous = stateRef.current[member];
    setState((s) => ({ ...s, [member]: value }));
    return save(value).then(
      () => true,
      (error: unknown) => {
        appLog.error('[theme] could not save:', error);
        setState((s) => (s[member] === value ? { ...s, [member]: previous } : s));
        return false;
      },
    );
  }, []);
  const setPreference = useCallback((preference: ThemePreference) => apply('preference', preference, saveTheme), [apply]);
  const value = useMemo<ThemeContextValue>(
    () => ({
      ...state,
      mode,
      setPreference,
      toggle: () => setPreference(mode === 'dark' ? 'light' : 'dark'),
      setContrast: (contrast) => apply('contrast', contrast, saveContrast),
      setColorTheme: (colorTheme) => apply('colorTheme', colorTheme, saveColorTheme),
    }),
    [state, mode, setPreference, apply],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

// The Settings sheet over the frame: opened by a screen (optionally at a
// section) or by a request from the menu, which Settings reports handled by id.
import { useCallback, useRef, useState } from 'react';

/** The sections Settings can be opened at. */
export type SettingsSectionId = 'general' | 'recording' | 'new-observation' | 'ai' | 'transcription' | 'companion' | 'data' | 'about' | 'dev-data';

export interface SettingsRequest {
  id: number;
  section?: string;
  checkForUpdates?: boolean;
}

export function useSettingsOverlay() {
  const [open, setOpen] = useState(false);
  const [initialSection, setInitialSection] = useState<string | null>(null);
  const [request, setRequest] = useState<SettingsRequest | null>(null);
  const nextId = useRef(1);

  const openSettings = useCallback((section?: string) => {
    setInitialSection(section ?? null);
    setOpen(true);
  }, []);
  const requestSettings = useCallback((asked: Omit<SettingsRequest, 'id'>) => {
    const id = nextId.current++;
    setRequest({ ...asked, id });
    setOpen(true);
    return id;
  }, []);
  /** Only the request that was handled is dropped; a newer one stays. */
  const requestHandled = useCallback((id: number) => setRequest((current) => (current?.id === id ? null : current)), []);
  const closeSettings = useCallback(() => {
    setOpen(false);
    setInitialSection(null);
    setRequest(null);
  }, []);

  return { open, initialSection, request, openSettings, requestSettings, requestHandled, closeSettings };
}

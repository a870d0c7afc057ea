// The frame's feedback flag: Help › Send Feedback raises it, closing the
// dialog lowers it. The dialog itself loads the first time it opens.
import { lazy, Suspense, useState } from 'react';
import { useShellEvent } from '../../ipc';

const FeedbackDialog = lazy(() => import('./FeedbackDialog'));

export function FeedbackHost({ currentScreen }: { currentScreen: string }) {
  const [open, setOpen] = useState(false);
  const [loaded, setLoaded] = useState(false);
  useShellEvent('menu://open-feedback', () => {
    setLoaded(true);
    setOpen(true);
  });
  if (!loaded) return null;
  return (
    <Suspense fallback={null}>
      <FeedbackDialog currentScreen={currentScreen} externalOpen={open} onClose={() => setOpen(false)} />
    </Suspense>
  );
}

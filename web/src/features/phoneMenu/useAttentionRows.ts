// The rows of "Needs attention", read again whenever the retained list changes.
import { useEffect, useMemo, useState } from 'react';
import { attentionRows, type AttentionRow } from './retainedRows';
import { retainedBundles, subscribeRetainedBundles } from './retainedList';

export function useAttentionRows(): AttentionRow[] {
  const [version, setVersion] = useState(0);
  useEffect(() => subscribeRetainedBundles(() => setVersion((v) => v + 1)), []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => attentionRows(retainedBundles()), [version]);
}

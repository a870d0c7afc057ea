// One banner and one blocking notice at a time, chosen by priority.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';

const RANK = { critical: 0, high: 1, normal: 2, low: 3 } as const;
export type NotificationPriority = keyof typeof RANK;

export interface AppNotification {
  id: string;
  type: 'banner' | 'modal';
  priority: NotificationPriority;
  component: ReactNode;
}

interface NotificationContextValue {
  requestNotification: (notification: AppNotification) => void;
  dismissNotification: (id: string) => void;
  setDoNotDisturb: (flag: boolean) => void;
  hasActiveModal: boolean;
  dnd: boolean;
  activeBanner: AppNotification | null;
  activeModal: AppNotification | null;
}

const NotificationContext = createContext<NotificationContextValue | null>(null);

export function useNotifications(): NotificationContextValue {
  const value = useContext(NotificationContext);
  if (!value) throw new Error('useNotifications must be used within NotificationProvider');
  return value;
}

function pick(list: AppNotification[], type: AppNotification['type']): AppNotification | null {
  let best: AppNotification | null = null;
  for (const n of list) if (n.type === type && (!best || RANK[n.priority] < RANK[best.priority])) best = n;
  return best;
}

export function NotificationProvider({ children }: { children: ReactNode }) {
  const [list, setList] = useState<AppNotification[]>([]);
  const [dnd, setDnd] = useState(false);

  const requestNotification = useCallback((notification: AppNotification) => {
    if (!(notification.priority in RANK)) {
      throw new Error(
        `[NotificationContext] notification "${notification.id}" requested unknown priority "${notification.priority}". Valid priorities: critical, high, normal, low.`,
      );
    }
    setList((current) => {
      const at = current.findIndex((n) => n.id === notification.id);
      if (at < 0) return [...current, notification];
      const old = current[at];
      if (old.type === notification.type && old.priority === notification.priority && old.component === notification.component) {
        return current;
      }
      return current.map((n, i) => (i === at ? notification : n));
    });
  }, []);
  const dismissNotification = useCallback((id: string) => setList((current) => current.filter((n) => n.id !== id)), []);

  const activeBanner = dnd ? null : pick(list, 'banner');
  const activeModal = dnd ? null : pick(list, 'modal');
  const value = useMemo(
    () => ({
      requestNotification,
      dismissNotification,
      setDoNotDisturb: setDnd,
      hasActiveModal: activeModal !== null,
      dnd,
      activeBanner,
      activeModal,
    }),
    [requestNotification, dismissNotification, dnd, activeBanner, activeModal],
  );

  return (
    <NotificationContext.Provider value={value}>
      <BannerSlot banner={activeBanner} />
      {children}
      {activeModal?.component}
    </NotificationContext.Provider>
  );
}

/** The banner under the title bar; its height is published for the screens' top padding. */
function BannerSlot({ banner }: { banner: AppNotification | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const root = document.documentElement;
    const element = ref.current;
    if (!element) {
      root.style.setProperty('--cv-banner-height', '0px');
      return;
    }
    const publish = () => root.style.setProperty('--cv-banner-height', `${element.offsetHeight}px`);
    publish();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(publish);
    observer.observe(element);
    return () => observer.disconnect();
  }, [banner]);
  if (!banner) return null;
  return (
    <div ref={ref} className="cv-banner" role="status">
      {banner.component}
    </div>
  );
}

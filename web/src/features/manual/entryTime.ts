// Times on a paper data sheet: either seconds into the session or the clock
// time the observer wrote down. Both are shown and typed here, for the grid's
// axis and for the ABC rows alike.

export type TimeMode = 'into' | 'clock';

const pad = (n: number) => String(n).padStart(2, '0');

/** The start time as seconds after midnight when it reads H:MM or HH:MM, else null. */
export function startSeconds(start: string | null | undefined): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec((start ?? '').trim());
  if (!match) return null;
  const h = Number(match[1]);
  const m = Number(match[2]);
  if (h > 23 || m > 59) return null;
  return h * 3600 + m * 60;
}

/** m:ss with the minutes neither padded nor wrapped (75:05). */
export const minutesSeconds = (seconds: number): string => {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
};

/** The clock time of a number of seconds after midnight, as H:MM:SS wrapping at 24 hours. */
export const clockTime = (seconds: number): string => {
  const s = ((Math.round(seconds) % 86400) + 86400) % 86400;
  return `${Math.floor(s / 3600)}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`;
};

/** A time in the session as the chosen mode shows it. */
export function formatEntryTime(elapsed: number, mode: TimeMode, start: string | null | undefined): string {
  const base = mode === 'clock' ? startSeconds(start) : null;
  return base === null ? minutesSeconds(elapsed) : clockTime(base + elapsed);
}

/** The grid's axis label: as above, without a trailing ":00" on clock times. */
export function formatAxisTime(elapsed: number, mode: TimeMode, start: string | null | undefined): string {
  const text = formatEntryTime(elapsed, mode, start);
  return mode === 'clock' && startSeconds(start) !== null ? text.replace(/:00$/, '') : text;
}

/**
 * Seconds into the session for a typed time, or null when it cannot be read
 * or lies past the session's end. A clock time earlier than the start is on
 * the next day.
 */
export function parseEntryTime(text: string, mode: TimeMode, start: string | null | undefined, durationSec: number | null): number | null {
  const typed = text.trim();
  const base = mode === 'clock' ? startSeconds(start) : null;
  let seconds: number | null = null;
  if (base === null) {
    const match = /^(\d+):(\d{2})$/.exec(typed);
    if (match && Number(match[2]) <= 59) seconds = Number(match[1]) * 60 + Number(match[2]);
  } else {
    const match = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(typed);
    if (match) {
      const h = Number(match[1]);
      const m = Number(match[2]);
      const s = match[3] === undefined ? 0 : Number(match[3]);
      if (h <= 23 && m <= 59 && s <= 59) {
        const diff = h * 3600 + m * 60 + s - base;
        seconds = diff < 0 ? diff + 86400 : diff;
      }
    }
  }
  if (seconds === null) return null;
  if (durationSec !== null && seconds > durationSec) return null;
  return seconds;
}

/** What a time field expects: "m:ss into the session, up to 20:00" or "h:mm:ss clock time, 9:05:00 to 9:25:00". */
export function timeHint(mode: TimeMode, start: string | null | undefined, durationSec: number | null): string {
  const base = mode === 'clock' ? startSeconds(start) : null;
  if (base === null) return `m:ss into the session${durationSec !== null ? `, up to ${minutesSeconds(durationSec)}` : ''}`;
  return `h:mm:ss clock time${durationSec !== null ? `, ${clockTime(base)} to ${clockTime(base + durationSec)}` : ''}`;
}

const twelveHour = (seconds: number) => {
  const s = ((Math.round(seconds) % 86400) + 86400) % 86400;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return { text: `${h % 12 === 0 ? 12 : h % 12}:${pad(m)}`, half: h < 12 ? 'AM' : 'PM' };
};

/** The observed span, 9:05–9:35 AM: the first time drops AM or PM when both share it. Null without both ends. */
export function sessionSpan(start: string | null | undefined, durationSec: number | null): string | null {
  const base = startSeconds(start);
  if (base === null || durationSec === null || !(durationSec > 0)) return null;
  const from = twelveHour(base);
  const to = twelveHour(base + durationSec);
  return from.half === to.half ? `${from.text}–${to.text} ${to.half}` : `${from.text} ${from.half}–${to.text} ${to.half}`;
}

// Dates as the practitioner types them and as the fields show them: month,
// day and year in the US order, with or without separators ("12/28/2026",
// "12-28-26", "12282026"), or the stored form "2026-12-28". A date is kept as
// "YYYY-MM-DD"; the fields show it as "MM/DD/YYYY".

export const DATE_PLACEHOLDER = 'mm/dd/yyyy';

export type TypedDate = { kind: 'empty' } | { kind: 'date'; iso: string } | { kind: 'unreadable' };

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** The stored form of a calendar date, or null when there is no such day. */
export function isoDate(year: number, month: number, day: number): string | null {
  if (!Number.isInteger(year) || !Number.isInteger(month) || !Number.isInteger(day)) return null;
  if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  return `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
}

// A two-digit year is of this century: "26" is 2026.
const fullYear = (digits: string) => (digits.length === 2 ? 2000 + Number(digits) : Number(digits));

/** What a typed text holds: nothing, a date, or something that is not a date yet. */
export function readTypedDate(text: string): TypedDate {
  const typed = text.trim();
  if (typed === '') return { kind: 'empty' };
  let iso: string | null = null;
  let m: RegExpMatchArray | null;
  if ((m = typed.match(/^(\d{4})-(\d{1,2})-(\d{1,2})$/))) iso = isoDate(Number(m[1]), Number(m[2]), Number(m[3]));
  else if ((m = typed.match(/^(\d{1,2})[/.\-\s]+(\d{1,2})[/.\-\s]+(\d{4}|\d{2})$/))) iso = isoDate(fullYear(m[3]), Number(m[1]), Number(m[2]));
  else if (/^\d{8}$/.test(typed))
    // MMDDYYYY as the field reads it; YYYYMMDD when that is no date.
    iso =
      isoDate(Number(typed.slice(4)), Number(typed.slice(0, 2)), Number(typed.slice(2, 4))) ??
      isoDate(Number(typed.slice(0, 4)), Number(typed.slice(4, 6)), Number(typed.slice(6)));
  else if (/^\d{6}$/.test(typed)) iso = isoDate(fullYear(typed.slice(4)), Number(typed.slice(0, 2)), Number(typed.slice(2, 4)));
  return iso ? { kind: 'date', iso } : { kind: 'unreadable' };
}

/** A stored date as the field shows it; a value that is no stored date is shown as it is. */
export function shownDate(iso: string): string {
  const m = iso.match(/^(\d{4})-(\d{2})-(\d{2})$/);
  return m ? `${m[2]}/${m[3]}/${m[1]}` : iso;
}

/** The parts of a stored date (month 1 to 12), or null. */
export function dateParts(iso: string): { year: number; month: number; day: number } | null {
  const m = iso.match(/^(\d{4})-(\d{2})-(\d{2})$/);
  if (!m || !isoDate(Number(m[1]), Number(m[2]), Number(m[3]))) return null;
  return { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
}

/** The stored date `days` days after `iso` (before, when negative). */
export function addDays(iso: string, days: number): string {
  const p = dateParts(iso)!;
  const d = new Date(Date.UTC(p.year, p.month - 1, p.day + days));
  return isoDate(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate())!;
}

/** The same day `months` months on, or the month's last day when it is shorter. */
export function addMonths(iso: string, months: number): string {
  const p = dateParts(iso)!;
  const index = p.year * 12 + (p.month - 1) + months;
  const year = Math.floor(index / 12);
  const month = (index % 12) + 1;
  return isoDate(year, month, Math.min(p.day, daysIn(year, month)))!;
}

/** Today on this computer's calendar, stored form. */
export function todayIso(now = new Date()): string {
  return isoDate(now.getFullYear(), now.getMonth() + 1, now.getDate())!;
}

/** The days of a month's calendar page, Sunday first: the stored dates, null before the 1st. */
export function monthPage(year: number, month: number): (string | null)[] {
  const first = new Date(Date.UTC(year, month - 1, 1)).getUTCDay();
  const days: (string | null)[] = Array.from({ length: first }, () => null);
  for (let day = 1; day <= daysIn(year, month); day++) days.push(isoDate(year, month, day));
  return days;
}

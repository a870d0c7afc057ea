// Date fields typed as text, with a calendar beside them, for every screen that takes a date.
export { DATE_UNREADABLE, DateField, reportUnreadableDate, type DateFieldProps } from './DateField';
export { DATE_PLACEHOLDER, readTypedDate, shownDate } from './dateText';

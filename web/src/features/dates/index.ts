// Date fields typed as text, with a calendar beside them, for every screen that takes a date.
export { DATE_UNREADABLE, DateField, dateTooEarly, reportUnreadableDate, type DateFieldProps, type DateTextKind } from './DateField';
export { DATE_PLACEHOLDER, readTypedDate, shownDate } from './dateText';

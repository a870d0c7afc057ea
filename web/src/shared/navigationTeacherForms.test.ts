// The way to the teacher-form screens and back: what the entry and printing
// screens are opened with, and where the hub is asked to come back to.
import { act, renderHook } from '@testing-library/react';
import { expect, test } from 'vitest';
import { useNavigation } from './navigation';

test('entering an incident keeps the tab and the log to reopen until the hub takes them; leaving the student drops them', () => {
  const { result } = renderHook(() => useNavigation());
  act(() => result.current.selectStudent({ id: 'st', name: 'Robin' }));
  act(() => result.current.startManualEntryDetail('teacher-log', { logId: 'log-1', entryId: 'e-2', returnTo: 'sessions', reopenLog: true }));
  expect(result.current.state).toMatchObject({
    level: 'manualEntryDetail',
    manualEntryMethod: 'teacher-log',
    manualEntryLogId: 'log-1',
    manualEntryEntryId: 'e-2',
    hubReturnDestination: 'sessions',
    hubReturnLogId: 'log-1',
  });
  act(() => result.current.finishManualEntryDetail());
  expect(result.current.state).toMatchObject({ level: 'hub', manualEntryLogId: null, hubReturnDestination: 'sessions', hubReturnLogId: 'log-1' });
  act(() => result.current.clearHubReturn());
  expect(result.current.state).toMatchObject({ hubReturnDestination: null, hubReturnLogId: null });

  // Without reopenLog nothing is reopened; a new form has no log.
  act(() => result.current.startManualEntryDetail('teacher-log', { returnTo: 'fba' }));
  expect(result.current.state).toMatchObject({ manualEntryLogId: null, hubReturnDestination: 'fba', hubReturnLogId: null });
  act(() => result.current.goToPicker());
  expect(result.current.state).toMatchObject({ hubReturnDestination: null, hubReturnLogId: null });
});

test('a reprint opens the printable form on its log; a new form on none', () => {
  const { result } = renderHook(() => useNavigation());
  act(() => result.current.selectStudent({ id: 'st', name: 'Robin' }));
  act(() => result.current.startPrintableTeacherForm({ logId: 'log-1', returnTo: 'fba' }));
  expect(result.current.state).toMatchObject({ level: 'printableTeacherForm', printableTeacherFormLogId: 'log-1', hubReturnDestination: 'fba' });
  act(() => result.current.finishPrintableTeacherForm());
  act(() => result.current.startPrintableTeacherForm());
  expect(result.current.state).toMatchObject({ printableTeacherFormLogId: null, hubReturnDestination: null });
});

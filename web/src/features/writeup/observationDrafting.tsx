// The event write-ups of a session's own write-up: the Write actions of the
// ABC entries beside it, the progress of the draft with Stop drafting, and
// what the draft has to say, as text.
import type { Editor } from '@tiptap/core';
import { useEffect, useMemo, useState } from 'react';
import { isText, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import type { AbcWriteUpRail } from '../abc';
import { AiRunProgress } from '../llm';
import { useWriteUpDrafting, type WriteUpDrafting } from './useWriteUpDrafting';
import { DraftingNotice } from './DraftingNotice';

export const observationOrigin = (sessionId: string) => `writeup-observation:${sessionId}`;

/** The student of the session, once read (for the pronouns the write-up uses). */
function useStudent(studentId: unknown): Row | null {
  const [student, setStudent] = useState<Row | null>(null);
  useEffect(() => {
    if (!isText(studentId) || studentId === '') return setStudent(null);
    let live = true;
    storage.students.get(studentId).then(
      (row) => live && setStudent((row as Row | null) ?? null),
      (error: unknown) => {
        console.error('ObservationWriteUpWorkspace: student record unavailable:', error);
        if (live) setStudent(null);
      },
    );
    return () => {
      live = false;
    };
  }, [studentId]);
  return student;
}

export function useObservationDrafting(session: SessionRecord, editor: Editor | null, readOnly: boolean) {
  const sessionId = isText(session.id) ? session.id : '';
  const student = useStudent(session.studentId);
  const sessions = useMemo(() => [session as Row], [session]);
  const state = useWriteUpDrafting({ editor, surface: 'writeup-observation', origin: observationOrigin(sessionId), student, sessions, openSessionId: sessionId, readOnly });
  const { writeStatusOf, writeEvent, canRewrite } = state;
  const rail: Pick<AbcWriteUpRail, 'writeStatusOf' | 'onWrite' | 'canRewrite'> = useMemo(
    () => ({
      writeStatusOf: (entry) => writeStatusOf(sessionId, entry.id),
      onWrite: (entry, { rewrite }) => void (entry.id && writeEvent(sessionId, entry.id, { rewrite })),
      canRewrite,
    }),
    [writeStatusOf, writeEvent, canRewrite, sessionId],
  );
  return { state, rail };
}

/** The running draft with its stop, and the last notice of the drafting. */
export function ObservationDraftStatus({ drafting }: { drafting: WriteUpDrafting }) {
  const running = drafting.run?.status === 'running' ? drafting.run : null;
  if (!running && !drafting.notice) return null;
  return (
    <div className="cv-writeup-drafting">
      <AiRunProgress run={running} onStop={drafting.stop} />
      <DraftingNotice text={drafting.notice} onDismiss={drafting.dismissNotice} />
    </div>
  );
}

// Figures: parsed on every read and before every save; the student deletion
// takes a student out of every figure first.
import type { FigureDefinition } from '../records/figure';
import { demoFor, type CallOptions, type StorageRuntime } from '../runtime';
import { boundCall } from './boundCall';

const loadFigureRecord = () => import('../records/figure');

function idOf(row: unknown): string {
  const id = typeof row === 'object' && row !== null ? (row as { id?: unknown }).id : undefined;
  return typeof id === 'string' ? id : '<unknown>';
}

export function createFiguresRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  const parsedList = async (command: string, studentId: string): Promise<FigureDefinition[]> => {
    const reply = await call(command, { studentId });
    if (!Array.isArray(reply)) return [];
    const { parseFigure } = await loadFigureRecord();
    const figures: FigureDefinition[] = [];
    const skipped: string[] = [];
    for (const row of reply) {
      try {
        figures.push(parseFigure(row));
      } catch {
        skipped.push(idOf(row));
      }
    }
    if (skipped.length) console.warn(`[storage/figures] skipped ${skipped.length} unparseable figure row(s):`, skipped);
    return figures;
  };

  return {
    get: async (id: string): Promise<FigureDefinition | null> => {
      const reply = await call('get_figure', { id });
      if (reply == null) return null;
      return (await loadFigureRecord()).parseFigure(reply);
    },
    save: async (figure: unknown): Promise<void> => {
      const parsed = (await loadFigureRecord()).parseFigure(figure);
      await call('save_figure', { figure: parsed });
    },
    delete: async (id: string): Promise<void> => {
      await call('delete_figure', { id });
    },
    listByCaseFile: (studentId: string) => parsedList('list_figures_by_case_file', studentId),
    listByParticipant: (studentId: string) => parsedList('list_figures_by_participant', studentId),
    /** Takes the student out of every figure it is part of; one call after another. */
    purgeParticipant: async (studentId: string, options?: CallOptions): Promise<{ scrubbed: number; deleted: number }> => {
      // The caller may name the database (the demo data set does); otherwise
      // the flag is read once, so the purge cannot straddle a mode switch.
      const db = { isDemo: demoFor(runtime, options) };
      const counts = { scrubbed: 0, deleted: 0 };
      const rows = await call('list_figures_by_participant', { studentId }, db);
      if (!Array.isArray(rows) || rows.length === 0) return counts;
      const { parseFigure, removeParticipant, rehome, sessionRefsSchema } = await loadFigureRecord();
      const sessions = sessionRefsSchema
        .parse(await call('list_sessions_for_student', { studentId, includeArchived: true }, db))
        .map((s) => ({ id: s.id, studentId }));
      for (const row of rows) {
        let figure: FigureDefinition;
        try {
          figure = parseFigure(row);
        } catch {
          const id = (row as { id?: unknown } | null)?.id;
          if (typeof id === 'string') {
            await call('delete_figure', { id }, db);
            counts.deleted += 1;
            console.warn(`[storage/figures] deleted unparseable figure ${id} during participant purge`);
          }
          continue;
        }
        if (!figure.participantStudentIds.includes(studentId)) {
          console.warn(`[storage/figures] stale figure_participants row for ${figure.id}; nothing to scrub`);
          continue;
        }
        let remaining = removeParticipant(figure, studentId, sessions);
        if (remaining == null) {
          await call('delete_figure', { id: figure.id }, db);
          counts.deleted += 1;
          continue;
        }
        if (remaining.filingStudentId === studentId) remaining = rehome(remaining, remaining.participantStudentIds[0]);
        await call('save_figure', { figure: parseFigure(remaining) }, db);
        counts.scrubbed += 1;
      }
      return counts;
    },
  };
}

export type FiguresRepository = ReturnType<typeof createFiguresRepository>;

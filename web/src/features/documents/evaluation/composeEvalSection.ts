// The evaluation report of one or several observations of a student: frame,
// cross-session summary, opening, operational definitions, one section per
// observation with its results, write-up and exhibits, and the raw records.
import { joinAnd } from '../../../domain/results/findings/wording';
import type {
  DefinitionItem, EvalBlock, EvalDocumentModel, Exhibit, FigureExhibit, IdentityRow, ObservationSection,
} from '../documentModel';
import { buildExhibits, numberExhibits } from '../model/exhibits';
import { buildDocumentFrame, type FrameContext } from '../model/frame';
import { buildAppendices } from './appendix';
import { comparisonGroup, summarySentences } from './comparison';
import { activitySentence, caveats, hasNarrative, hasWriteUp, isTypedIn, manualResults, methodSentences, multiOpening, singleOpening, TYPED_IN } from './prose';
import {
  behaviorNamesAcross, behaviorNamesOf, dateOf, dateText, inDateOrder, isManual, longDate, looseKey, methodOf, type ReportSession, settingOf, teacherOf,
  textOf, timeText,
} from './reportSession';
import { observationSummaryTable, SESSIONS_CHART_ID, sessionsChart, SUMMARY_TABLE_ID } from './summaryExhibits';

export interface EvalSections {
  methods: boolean;
  definitions: boolean;
  sessionResults: boolean;
  summary: boolean;
}

export interface EvalSectionOptions extends FrameContext {
  scope: 'session' | 'evaluation';
  figures: readonly string[];
  includeAppendix: boolean;
  sections: EvalSections;
  operationalDefinitions?: readonly { behaviorName?: string | null; definition?: string | null }[] | null;
}

const prose = (text: string): EvalBlock => ({ kind: 'prose', text });
const figureRef = (exhibitId: string): EvalBlock => ({ kind: 'figureRef', exhibitId });

/** "March 5, 2026, 9:00 AM" for one observation; the sorted dates of several. */
function observationRow(sessions: readonly ReportSession[], single: boolean): IdentityRow {
  if (single) {
    const s = sessions[0];
    const parts = s ? [dateText(s), timeText(s)].filter((t) => t !== '') : [];
    return { label: 'Observation', value: parts.join(', ') };
  }
  const dates = sessions.map(dateOf).filter((d): d is Date => d !== null).sort((a, b) => a.getTime() - b.getTime()).map(longDate);
  let value: string;
  if (dates.length === 0) value = '';
  else if (dates.length <= 4) value = dates.filter((d, i) => i === 0 || d !== dates[i - 1]).join(', ');
  else if (dates[0] === dates[dates.length - 1]) value = dates[0];
  else value = `${dates[0]} to ${dates[dates.length - 1]} (${dates.length})`;
  return { label: 'Observations', value };
}

const withoutParenthesis = (name: string) => name.replace(/\s*\([^()]*\)\s*$/, '');

function definitionItems(options: EvalSectionOptions, sessions: readonly ReportSession[], restrict: boolean): DefinitionItem[] {
  const names = new Set(behaviorNamesAcross(sessions).map(looseKey));
  return (options.operationalDefinitions ?? [])
    .map((d) => ({ name: textOf(d.behaviorName), definition: textOf(d.definition) }))
    .filter((d) => d.name !== '' || d.definition !== '')
    .filter((d) => !restrict || names.has(looseKey(d.name)) || names.has(looseKey(withoutParenthesis(d.name))))
    .map((d) => ({ lead: d.name === '' ? '' : `${d.name}: `, definition: d.definition }));
}

function sectionHeading(s: ReportSession, n: number): string {
  const date = dateText(s);
  const time = timeText(s);
  const when = date === '' ? '' : `: ${date}${time ? `, ${time}` : ''}`;
  const where = [settingOf(s), teacherOf(s)].filter((t) => t !== '').join(', ');
  return `Observation ${n}${when}${where ? ` (${where})` : ''}`;
}

const entriesOf = (s: ReportSession) => (Array.isArray(s.narrativeEntries) ? s.narrativeEntries.length : 0);
const hasNotes = (s: ReportSession) => textOf(s.sessionNotes) !== '';

function entriesSentence(s: ReportSession, places: readonly string[] | undefined): string {
  const n = entriesOf(s);
  if (n === 0) return 'No entries were recorded.';
  const where = places && places.length > 0 ? (places.length === 1 ? places[0] : `Appendices ${joinAnd(places.map((p) => p.replace(/^Appendix /, '')))}`) : '';
  if (n === 1) return where ? `1 entry was recorded; it is listed in ${where}.` : '1 entry was recorded.';
  return where ? `${n} entries were recorded; they are listed in ${where}.` : `${n} entries were recorded.`;
}

/** The evaluation-style document of the prepared sessions. */
export function composeEvalSection(input: readonly ReportSession[], options: EvalSectionOptions): EvalDocumentModel {
  const sessions = inDateOrder(input);
  const single = options.scope === 'session' || sessions.length <= 1;
  const shown = single ? sessions.slice(0, 1) : sessions;
  const { sections } = options;
  const studentName = textOf(options.studentName);
  const group = comparisonGroup(shown);

  const frame = buildDocumentFrame(
    { title: single ? 'Behavioral Observation' : 'Behavioral Observations', right: [observationRow(shown, single)] },
    options,
  );

  const { appendix, labels } = options.includeAppendix ? buildAppendices(shown, single) : { appendix: [], labels: new Map<ReportSession, string[]>() };

  // Document-wide exhibits come first, so they are numbered before the sections' own.
  const exhibits: Exhibit[] = [];
  const summaryBlocks: EvalBlock[] = [];
  if (!single && sections.summary) {
    const sentences = summarySentences(shown, group, studentName);
    if (sentences.length > 0) summaryBlocks.push(prose(sentences.join(' ')));
    if (options.figures.includes(SUMMARY_TABLE_ID)) {
      const table = observationSummaryTable(shown);
      if (table) {
        exhibits.push(table);
        summaryBlocks.push(figureRef(SUMMARY_TABLE_ID));
      }
    }
    if (options.figures.includes(SESSIONS_CHART_ID)) {
      try {
        const chart = sessionsChart(group, behaviorNamesAcross(group.sessions));
        if (chart) {
          exhibits.push(chart);
          summaryBlocks.push(figureRef(SESSIONS_CHART_ID));
        }
      } catch (error) {
        console.error(`[document] exhibit "${SESSIONS_CHART_ID}" failed, omitting:`, error);
      }
    }
  }

  // Opening
  const openingBlocks: EvalBlock[] = [];
  let typedInSaid = false;
  if (single || sections.methods) {
    const s = shown[0];
    if (single && s && !isManual(s) && !hasNarrative(s) && !hasWriteUp(s)) {
      const text = singleOpening(s, studentName);
      typedInSaid = isTypedIn(s);
      openingBlocks.push(prose(typedInSaid ? `${TYPED_IN} ${text}` : text));
    } else if (!single) {
      openingBlocks.push(prose(multiOpening(shown, studentName)));
    }
    const compared = single ? (s ? methodOf(s) : null) : group.method;
    const notes = caveats(single && s && isManual(s) ? null : compared, shown);
    if (notes.length > 0) openingBlocks.push(prose(notes.join(' ')));
  }

  // Definitions
  const restrict = single || behaviorNamesAcross(shown).length > 0;
  const items = sections.definitions ? definitionItems(options, shown, restrict) : [];

  // Observation sections
  const observationSections: ObservationSection[] = [];
  if (sections.sessionResults) {
    shown.forEach((s, index) => {
      const blocks: EvalBlock[] = [];
      const writeUp = hasWriteUp(s);
      const narrative = hasNarrative(s);
      const anecdotal = methodOf(s) === 'ANECDOTAL' && !isManual(s);
      const typedFirst = isTypedIn(s) && !(single && typedInSaid);
      if (anecdotal && !writeUp && !narrative && !hasNotes(s)) {
        const entries = entriesSentence(s, labels.get(s));
        blocks.push(prose(typedFirst ? `${TYPED_IN} ${entries}` : entries));
      } else if (typedFirst) blocks.push(prose(TYPED_IN));
      if (!writeUp && !narrative) {
        if (isManual(s)) blocks.push(prose(manualResults(s)));
        else if (!single) {
          const sentences = methodSentences(s);
          if (sentences.length > 0) blocks.push(prose(sentences.join(' ')));
        }
        const activity = activitySentence(s, behaviorNamesOf(s));
        if (activity) blocks.push(prose(activity));
      }
      if (writeUp) blocks.push({ kind: 'body', blocks: s.writeUpBody! });
      else {
        const seen: string[] = [];
        for (const text of [textOf(s.narrative), textOf(s.sessionNotes)]) {
          if (text === '' || seen.includes(looseKey(text))) continue;
          seen.push(looseKey(text));
          blocks.push(prose(text));
        }
      }
      buildExhibits(s, { figures: options.figures }, single ? 'single' : 'session').forEach((exhibit, k) => {
        const id = `eval-fig-${index}-${k}`;
        exhibits.push({ ...exhibit, id });
        blocks.push(figureRef(id));
      });
      observationSections.push({ heading: sectionHeading(s, index + 1), blocks });
    });
  }

  // A note repeated word for word under the same kind of chart says nothing new.
  const noted = new Set<string>();
  for (const e of exhibits) {
    if (e.kind !== 'figure') continue;
    const key = JSON.stringify([e.sourceId, e.note]);
    if (noted.has(key)) (e as FigureExhibit).note = '';
    else noted.add(key);
  }
  numberExhibits(exhibits);

  const model: EvalDocumentModel = {
    style: 'eval',
    frame,
    nodes: [
      { kind: 'summary', heading: 'Summary Across Observations', blocks: summaryBlocks },
      { kind: 'freeExhibits' },
      { kind: 'opening', blocks: openingBlocks },
      { kind: 'definitions', heading: 'Operational definitions', items },
      { kind: 'observations', heading: single ? null : 'Individual Observations', sections: observationSections },
    ],
    exhibits,
    appendix,
  };
  assertReferences(model);
  return model;
}

function assertReferences(model: EvalDocumentModel): void {
  const ids = new Set(model.exhibits.map((e) => e.id).filter((id): id is string => id !== undefined));
  const blocks = [...model.nodes[0].blocks, ...model.nodes[2].blocks, ...model.nodes[4].sections.flatMap((s) => s.blocks)];
  for (const block of blocks) if (block.kind === 'figureRef' && !ids.has(block.exhibitId)) throw new Error(`eval: dangling figureRef ${block.exhibitId}`);
}

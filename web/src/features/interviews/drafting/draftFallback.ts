// The fixed summary that stands in for a write-up the model could not write.
// Every text that came from the transcript or the model is escaped, so
// nothing a speaker said can become markup wherever the summary is shown.
import { CATEGORY_LISTS, describeItem } from '../record/interviewVocabulary';
import type { EvidenceChip, InterviewEvidence, StrategyEffect } from '../record/interviewTypes';
import type { ResolvedDraft } from './draftResolve';

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
export const escapeHtml = (text: string) => text.replace(/[&<>"]/g, (ch) => ENTITIES[ch]);
export const unescapeHtml = (text: string) => text.replace(/&(amp|lt|gt|quot);/g, (entity) => Object.entries(ENTITIES).find(([, e]) => e === entity)![0]);

const EFFECT_PHRASES: Record<StrategyEffect, string> = {
  helped: 'which has helped',
  mixed: 'with mixed results',
  'no-effect': 'without clear effect',
  'made-worse': 'which escalated the behavior',
  unknown: 'with effect not yet clear',
};

const capital = (text: string) => (text === '' ? text : text[0].toUpperCase() + text.slice(1));
const lowerItem = (text: string) => {
  const trimmed = text.trim().replace(/\.$/, '');
  return trimmed === '' ? trimmed : trimmed[0].toLowerCase() + trimmed.slice(1);
};

export function joinList(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  if (items.length === 2) return `${items[0]} and ${items[1]}`;
  return `${items.slice(0, -1).join(', ')}, and ${items[items.length - 1]}`;
}

export const isReadbackChip = (chip: EvidenceChip) =>
  chip.quotes.length > 0 && chip.quotes.every((q) => q.matches.length > 0 && q.matches.every((m) => m.attribution === 'interviewer'));

const describe = (chip: EvidenceChip) => escapeHtml(describeItem(CATEGORY_LISTS[chip.category], chip.id, chip.detail));

function analysisSentences(resolved: ResolvedDraft): string[] {
  const e: InterviewEvidence = resolved.writerEvidence;
  const r = escapeHtml(resolved.names.respondentLabel);
  const R = capital(r);
  const student = escapeHtml(resolved.names.studentName);
  const out: string[] = [];
  const strengths = e.strengths.slice(0, 4).map((s) => escapeHtml(e.strengths.length > 1 ? lowerItem(s.value) : s.value));
  if (strengths.length === 1) out.push(`According to ${r}, ${student} has several strengths, including ${strengths[0]}.`);
  if (strengths.length > 1) out.push(`According to ${r}, ${student} has several strengths, including ${joinList(strengths.map((s, i) => `(${i + 1}) ${s}`))}.`);
  const routine = escapeHtml(resolved.routine.value);
  if (resolved.routine.source === 'practitioner') out.push(`The interviewer identified **${routine}** as the priority routine for this draft.`);
  else if (resolved.routine.source === 'teacher-report') out.push(`${R} reported that problem behavior is most likely during **${routine}**.`);
  else out.push('No single priority routine was identified in the interview.');
  const includes = e.behaviorIncludes.map((f) => escapeHtml(lowerItem(f.value)));
  const excludes = e.behaviorExcludes.map((f) => escapeHtml(lowerItem(f.value)));
  if (includes.length > 0) out.push(`${R} described the behavior as: ${includes.join('; ')}${excludes.length ? `, and noted it does not include ${joinList(excludes)}` : ''}.`);
  const plain = e.chips.filter((c) => !isReadbackChip(c));
  const of = (category: EvidenceChip['category']) => plain.filter((c) => c.category === category).slice(0, 3).map(describe);
  const antecedents = of('antecedents');
  if (antecedents.length) out.push(`${R} reported the behavior is most likely when ${student} is ${joinList(antecedents)}.`);
  const consequences = of('consequences');
  if (consequences.length) out.push(`${R} reported that ${joinList(consequences)} tends to follow the behavior.`);
  const settings = of('setting_events');
  if (settings.length) out.push(`${R} also reported these background conditions around the behavior: ${joinList(settings)}.`);
  const readbacks = e.chips.filter(isReadbackChip).slice(0, 4).map(describe);
  if (readbacks.length) out.push(`When the interviewer read the summary back, ${r} confirmed ${joinList(readbacks)}.`);
  const contrasts = e.differentialOccurrence.map((f) => escapeHtml(lowerItem(f.value)));
  if (contrasts.length) out.push(`${R} reported the following contrasts and rule-outs: ${joinList(contrasts)}.`);
  const strategies = e.priorStrategies.slice(0, 5).map((s) => `${escapeHtml(lowerItem(s.strategy))} (${EFFECT_PHRASES[s.effect]})`);
  if (strategies.length) out.push(`Supports already attempted include ${joinList(strategies)}.`);
  return out;
}

function provenance(resolved: ResolvedDraft): string[] {
  const e = resolved.writerEvidence;
  const notes = e.quoteGateDropped.length ? e.quoteGateDropped.map(escapeHtml).join(', ') : 'none';
  const missing = e.detailGateDropped.length ? `; ${e.detailGateDropped.length} chip(s) removed for a missing detail: ${e.detailGateDropped.map(escapeHtml).join(', ')}` : '';
  const lines = [
    '<details>',
    `<summary>Extraction provenance (per-chip supporting quotes; ${e.quoteGateDropped.length} chip(s) removed by quote verification: ${notes}${missing})</summary>`,
    '',
  ];
  for (const category of ['antecedents', 'consequences', 'setting_events'] as const) {
    for (const chip of e.chips.filter((c) => c.category === category)) {
      lines.push(`- \`${escapeHtml(chip.id)}\` (${category.replace('_', ' ')}) — ${chip.detail ? escapeHtml(chip.detail) : '—'}`);
      for (const quote of chip.quotes) lines.push(`  - > ${isReadbackChip(chip) ? '[confirmed read-back] ' : ''}"${escapeHtml(quote.text)}"`);
    }
  }
  lines.push('', '</details>');
  return lines;
}

/** The summary as Markdown; `withDetails` false leaves out the provenance block. */
export function templateFallbackText(resolved: ResolvedDraft, withDetails = true): string {
  const { names } = resolved;
  const lead = names.respondentLine ?? names.respondentLabel;
  const student = `${names.studentName}${names.grade ? ` (${names.grade})` : ''}`;
  const lines = [
    '# FACTS Interview Summary',
    '',
    `*For the teacher interview with ${escapeHtml(lead)} regarding ${escapeHtml(student)}. Draft generated from the transcribed recording; pending review by the interviewer.*`,
    '',
    '## Purpose',
    '',
    `The school psychologist met with ${escapeHtml(names.respondentLabel)} to better understand the problem behavior for which ${escapeHtml(names.studentName)} was referred. The tool used was the Functional Assessment Checklist for Teachers and Staff (FACTS), a semi-structured interview that identifies the student's strengths, the daily routines in which problem behavior is most and least likely, and the antecedents, consequences, and setting events surrounding the behavior.`,
    '',
    '## Analysis',
    '',
    analysisSentences(resolved).join(' '),
  ];
  if (withDetails) lines.push('', '---', '', ...provenance(resolved));
  return lines.join('\n');
}

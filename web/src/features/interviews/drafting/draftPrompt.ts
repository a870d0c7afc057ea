// The writer's prompt: the practitioner's direction, the grounded evidence
// with the ids it must cite, and the rules of the write-up.
import { ANTECEDENTS, CATEGORY_LISTS, describeItem, FUNCTIONS } from '../record/interviewVocabulary';
import type { EvidenceQuote, InterviewEvidence } from '../record/interviewTypes';
import type { FunctionDecision } from '../record/interviewDirection';
import type { ResolvedDraft } from './draftResolve';

const functionProse = (id: string) => FUNCTIONS.find((f) => f.id === id)?.proseLabel ?? id;

export function quoteNote(quotes: readonly EvidenceQuote[]): string {
  const teacher = quotes.find((q) => q.matches.some((m) => m.attribution === 'teacher'));
  if (teacher) return ` — quote: “${teacher.text}” (teacher-attributed)`;
  const interviewer = quotes.find((q) => q.matches.some((m) => m.attribution === 'interviewer'));
  if (interviewer)
    return ` — confirmed read-back (the interviewer's summary, which the teacher confirmed; state as attributed paraphrase, never inside quotation marks): ${interviewer.text}`;
  if (quotes[0]) return ` — quote: “${quotes[0].text}” (speaker not verified)`;
  return ' (no grounded quote)';
}

/** Every id the writer may cite. */
export function evidenceIds(evidence: InterviewEvidence): Set<string> {
  const ids = new Set(evidence.chips.map((c) => c.key));
  if (evidence.priorityRoutine.value) ids.add('routine');
  const lists: [string, unknown[]][] = [
    ['strength', evidence.strengths],
    ['strategy', evidence.priorStrategies],
    ['include', evidence.behaviorIncludes],
    ['exclude', evidence.behaviorExcludes],
    ['differential', evidence.differentialOccurrence],
  ];
  for (const [prefix, list] of lists) list.forEach((_, i) => ids.add(`${prefix}-${i}`));
  return ids;
}

function functionLine(decision: FunctionDecision): string[] {
  const prefix = "- Working function (interviewer's decision — do not write it into the body): ";
  const verb = (side: 'get' | 'avoid') => (side === 'get' ? 'gets' : 'avoids');
  switch (decision.kind) {
    case 'selected': {
      const [first, second] = decision.ids.map(functionProse);
      return [`${prefix}${second ? `mainly ${first}, and also ${second}` : first}${decision.detail ? ` — note: ${decision.detail}` : ''}`];
    }
    case 'other': {
      const also = decision.second ? `, and also ${functionProse(decision.second)}` : '';
      return [
        decision.detail
          ? `${prefix}what the behavior ${verb(decision.side)}, in the interviewer's words “${decision.detail}”${also}`
          : `${prefix}no function category; something else the behavior ${verb(decision.side)}`,
      ];
    }
    case 'undetermined':
      return ['- Working function: the interviewer left this undetermined', ...(decision.detail ? [`  - interviewer note: ${decision.detail}`] : [])];
    default:
      return decision.detail ? [`- Interviewer note: ${decision.detail}`] : [];
  }
}

function directionBlock(resolved: ResolvedDraft): string {
  const d = resolved.direction;
  const lines: string[] = [];
  if (d.routine) lines.push(`- Priority routine: ${d.routine}`);
  if (d.triggers.length > 0) {
    const labels = d.triggers.map((id) => ANTECEDENTS.find((a) => a.id === id)?.proseLabel ?? id).join(', ');
    lines.push(`- Triggers, in the interviewer's order of importance (most important first, not a time sequence): ${labels}${d.triggersDetail ? ` (${d.triggersDetail})` : ''}`);
  }
  lines.push(...functionLine(resolved.functionDecision));
  if (lines.length === 0) return 'Practitioner direction: (none entered — the interviewer keyed in no routine, triggers, or function).';
  return [
    "Practitioner direction (the interviewer's own judgments, keyed in after the interview — treat as guidance, not as facts the teacher stated; do not restate it as teacher-reported):",
    ...lines,
  ].join('\n');
}

function section(heading: string, lines: string[]): string {
  return `${heading}\n${lines.length ? lines.join('\n') : '(none reported)'}`;
}

function evidenceBlock(evidence: InterviewEvidence): string {
  const routine = evidence.priorityRoutine.value
    ? `Priority routine reported by the teacher: ${evidence.priorityRoutine.value} [[routine]]${quoteNote(evidence.priorityRoutine.quotes)}`
    : 'Priority routine reported by the teacher: (not stated by the teacher)';
  const chips = evidence.chips.map(
    (c) => `- [[${c.key}]] (${c.category.replace('_', ' ')}): ${describeItem(CATEGORY_LISTS[c.category], c.id, c.detail)}${quoteNote(c.quotes)}`,
  );
  const facts = (prefix: string, list: readonly { value: string; quotes: EvidenceQuote[] }[]) => list.map((f, i) => `- [[${prefix}-${i}]] ${f.value}${quoteNote(f.quotes)}`);
  return [
    'Teacher-reported evidence (grounded facts from the interview — keep every one; none is filtered by the interviewer\'s function):',
    routine,
    '',
    section('Behavioral evidence items:', chips),
    '',
    section('Strengths:', facts('strength', evidence.strengths)),
    '',
    section('Supports already tried:', evidence.priorStrategies.map((s, i) => `- [[strategy-${i}]] ${s.strategy} (${s.effect})${quoteNote(s.quotes)}`)),
    '',
    section('Behavior includes:', facts('include', evidence.behaviorIncludes)),
    '',
    section('Behavior does NOT include:', facts('exclude', evidence.behaviorExcludes)),
    '',
    section('Where the behavior does vs does NOT occur:', facts('differential', evidence.differentialOccurrence)),
  ].join('\n');
}

const grounding = (respondent: string) =>
  `Use only facts in the EVIDENCE and DIRECTION below. Do not invent any detail, quote, number, name, or event that is not given. Join clauses with commas or periods, not dashes. Do not claim ${respondent} has reviewed or agreed with any conclusion.`;

const CITATION_RULES =
  'CITATION MARKERS: every EVIDENCE item carries an id in double brackets, e.g. [[task-too-hard]] or [[strength-0]]. After every sentence that states a fact drawn from an evidence item, append that item\'s marker exactly as given. A sentence may carry more than one marker. Do not add markers to the practitioner direction. Never invent an id — only use ids that appear in the EVIDENCE.';

const writingRules = (r: string) =>
  [
    'WRITING RULES:',
    `- Write the reported information with attribution ("According to ${r}...", "${r} reported...") and preserve any uncertainty or correction the teacher expressed.`,
    '- Do not infer chronology, routine membership, or a causal chain from which bucket a detail sits in or the order it is ranked.',
    '- Keep observations from other contexts in those reported contexts; do not move them into the priority routine.',
    `- Do not infer or argue for a maintaining function in the body. Report consequences as outcomes, not as proof of a function. If ${r} explicitly stated a belief about the function, you may attribute it as that teacher's belief — including where it disagrees with the interviewer's direction — but do not silently adopt it or erase it.`,
    '- Do not write the concluding function hypothesis; the application appends the interviewer\'s decision.',
    '- Do not invent missing measurements, and do not describe an extracted list of examples as an already-established operational definition.',
    `- Evidence marked "confirmed read-back" is the interviewer's summary wording that ${r} confirmed. State it as attributed paraphrase ("${r} confirmed that ...") and never place that wording inside quotation marks.`,
    '- Use the heading Analysis. Do not write a Purpose section or any interview-method boilerplate, and do not write a title.',
  ].join('\n');

const STRUCTURAL_EXAMPLE =
  'STRUCTURAL EXAMPLE (structure and tone only — no real facts, and none of its bracketed placeholders may appear in your output):\nAnalysis\nAccording to [Respondent], [Student] has several strengths, including (1) ..., (2) ..., and (3) ... [Respondent] reported the behavior of concern occurs during [the priority routine] and described what tends to happen around it. [Respondent] described the behavior as ... and noted it does not include ... [Respondent] reported the behavior occurs during [condition] and not during [contrasting condition].';

const EXEMPLAR_INTRO =
  'The examples below show how a FACTS interview write-up reads: a plain, attributed voice ("According to [teacher]...", "[teacher] reported..."), brief, organized as a short analysis of what the teacher reported. Write yours under the heading Analysis. IMITATE the register, brevity, and attribution, not the facts. Do NOT carry any fact, name, behavior, routine, or function from an example into your write-up; those come only from the EVIDENCE. Do not arrange the reported details into a worsening sequence or a timeline unless the teacher reported one. Write plainer than the examples if anything.';

export function writerMessages(resolved: ResolvedDraft, exemplars: string | null) {
  const { names } = resolved;
  const r = names.respondentLabel;
  const system = exemplars
    ? [
        'You are a school psychologist writing the analysis for a FACTS Interview Summary, in the register and shape of the examples below.',
        EXEMPLAR_INTRO,
        exemplars,
        grounding(r),
        writingRules(r),
      ]
    : [
        'You are a school psychologist writing the analysis for a FACTS Interview Summary. Write plain, specific, attribution-heavy prose (no bullet points) in the register of the structural example below.',
        grounding(r),
        CITATION_RULES,
        writingRules(r),
        STRUCTURAL_EXAMPLE,
      ];
  const user = [
    `Student: ${names.studentName}${names.grade ? ` (${names.grade})` : ''}\nRespondent: ${names.respondentLine ?? r}`,
    directionBlock(resolved),
    evidenceBlock(resolved.writerEvidence),
    exemplars
      ? 'Write the analysis now under the heading Analysis, in the shape and voice of the examples, using only the EVIDENCE facts and the DIRECTION.'
      : 'Write the analysis now under the heading Analysis.',
  ];
  return [
    { role: 'system' as const, content: system.join('\n\n') },
    { role: 'user' as const, content: user.join('\n\n') },
  ];
}

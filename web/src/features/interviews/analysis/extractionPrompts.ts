// What the extraction model is told: its system prompt for a labelled or an
// unlabelled transcript, and the message that carries one excerpt.
import { ANTECEDENTS, CONSEQUENCES, FUNCTIONS, SETTING_EVENTS, type VocabularyItem } from '../record/interviewVocabulary';
import type { AnalysisMode } from '../record/interviewStatus';

export const vocabularyLines = (items: readonly VocabularyItem[]) => items.map((item) => `  ${item.id} = ${item.proseLabel}`).join('\n');

export const ESCAPE_HATCH_RULE =
  'Use an escape-hatch id ("other", "setting-other", "get-other", "avoid-other") only when no listed id fits and the evidence is explicit, never as a low-confidence fallback; its "detail" is required and must name the specific thing.';

export function idLists(settingHeading: string): string[] {
  return [
    `ANTECEDENT IDs (immediate triggers):\n${vocabularyLines(ANTECEDENTS)}`,
    `CONSEQUENCE IDs (what the student got or got away from):\n${vocabularyLines(CONSEQUENCES)}`,
    `${settingHeading}\n${vocabularyLines(SETTING_EVENTS)}`,
  ];
}
export const functionList = () => `FUNCTION IDs:\n${vocabularyLines(FUNCTIONS)}`;

const LABELED =
  'The excerpt labels each turn with its speaker. TEACHER turns are the evidence — extract only from what the teacher reports. PSYCHOLOGIST (interviewer) turns are framing: use them to understand what a teacher answer refers to. ONE exception: when the psychologist reads a summary back and the teacher responds to it, you may extract an antecedent, consequence, or setting-event chip whose "quote" is the psychologist\'s read-back wording — set that chip\'s "readback" to how the teacher responded: "confirmed" (agreed without qualification), "amended" (agreed but changed something), or "rejected" (disagreed). Every other item sets "readback": "none". No other field may ever be supported only by the interviewer\'s words. Turns labeled OTHER are other voices (neither teacher nor interviewer) — never extract from them.';
const UNLABELED =
  'The excerpt is a transcript of an interview between a psychologist (interviewer) and a teacher, but turns are not labeled with speakers. Extract only information the teacher reports about the student. When you cannot tell whether a statement is the teacher\'s report or the interviewer\'s question or paraphrase, do not extract it. Every chip carries "readback": "none".';

const FIELDS = [
  'Extract, when present in THIS excerpt (each with its supporting "quote"):',
  '- "priority_routine": the ONE routine explicitly SELECTED as the focus of concern. If this excerpt names no explicit selection, use { "value": "", "quote": "" }.',
  '- "strengths": the student\'s strengths, skills, and interests as the interviewee describes them, each as { "value", "quote" }.',
  '- "prior_strategies": supports or strategies ALREADY TRIED by staff, each with its reported effect (helped / mixed / no-effect / made-worse / unknown) and its quote.',
  '- "behavior_includes": specific observable actions that COUNT as the problem behavior (for an operational definition), each as { "value", "quote" }.',
  '- "behavior_excludes": what the behavior itself is NOT — topography/definition boundaries, each as { "value", "quote" }.',
  '- "differential_occurrence": where, when, or with what the behavior does vs does NOT happen, each as { "value", "quote" }.',
  '- "teacher_explanations": each reason the teacher herself offers for WHY the student does it (a feeling, a trait, a belief about what the student is after, or a cause she names), firm or hedged, each as { "value", "quote" } in her own words. Not what she saw happen before or after the behavior. Record it in addition to the other fields; it is her view, never evidence for a chip or the function.',
  '- "antecedents", "consequences", "setting_events": chips chosen from the ID lists below, each with its "detail" and "quote".',
  '- "function_primary": ONE FUNCTION ID listed below, or "not-stated". When you select a real function (not "not-stated"), "function_evidence" must carry the verbatim teacher quote that supports it.',
  'Use empty arrays when the excerpt has none.',
].join('\n');

export function extractionSystemPrompt(mode: AnalysisMode): string {
  return [
    'You are a school psychologist extracting structured FBA data from a functional assessment interview transcript excerpt.',
    mode === 'labeled' ? LABELED : UNLABELED,
    'Only report what THIS excerpt clearly supports. Do not infer beyond the text. EVERY item carries a required "quote": a short verbatim phrase from the excerpt that supports it — never invent or paraphrase it. A quote MAY join two non-adjacent verbatim spans from the same speaker with an ellipsis (...) to mark the elision; keep each span word-for-word, never reorder them, and never bridge two speakers. "detail" (where present) is the specific context in a few words.',
    FIELDS,
    'POLARITY: a condition becomes an antecedent, consequence, or setting-event chip ONLY when the behavior DOES occur under it. When the teacher says where or when the behavior does NOT occur, what does NOT trigger it, or contrasts a calm/easy condition against a hard one ("worst in math, fine in science"), record that condition in "differential_occurrence" — never as an antecedent, consequence, or setting-event chip. If a contrast names both sides, record the DOES-occur side as its chip and the DOES-NOT side in "differential_occurrence".',
    ...idLists('SETTING EVENT IDs (background conditions that make behavior more likely):'),
    ESCAPE_HATCH_RULE,
    functionList(),
  ].join('\n\n');
}

export const excerptMessage = (text: string, n: number, total: number) =>
  `TRANSCRIPT EXCERPT ${n} of ${total}:\n"""\n${text}\n"""\n\nExtract the FBA data from this excerpt.`;

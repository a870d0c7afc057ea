// An extraction answer with every member present and empty, for tests to fill in.
export function blankExtraction(parts: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    priority_routine: { value: '', quote: '' },
    strengths: [],
    prior_strategies: [],
    behavior_includes: [],
    behavior_excludes: [],
    differential_occurrence: [],
    teacher_explanations: [],
    behavior_descriptions: [],
    antecedents: [],
    consequences: [],
    setting_events: [],
    function_primary: 'not-stated',
    function_evidence: '',
    ...parts,
  };
}

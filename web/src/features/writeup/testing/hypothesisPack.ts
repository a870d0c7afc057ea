// Pack wording for the hypothesis tests, and a scripted native side that
// serves it and answers the hypothesis prompt builder with the record it got.
import { vi } from 'vitest';
import { installScriptedEngine, type ScriptedEngine } from '../../llm/testing/scriptedEngine';

export const HYPOTHESIS_PACK: Readonly<Record<string, string>> = {
  'web.payoff.attention_generic': 'attention',
  'web.payoff.attention_adult': 'adult attention',
  'web.payoff.attention_peer': 'peer attention',
  'web.payoff.attention_both': 'adult and peer attention',
  'web.payoff.escape_task': 'escape from tasks',
  'web.payoff.escape_demand': 'lowered demands',
  'web.payoff.escape_peers': 'escape from peers',
  'web.payoff.escape_adult': 'escape from adult interaction',
  'web.payoff.escape_generic': 'escape',
  'web.payoff.tangible': 'access to preferred items',
  'web.payoff.automatic': 'automatic reinforcement',
  'web.hyp.insufficient': 'Across {count} {sessionWord}, the records do not yet point to one function of {behavior}.',
  'web.hyp.s2_typical': 'Typically, {phrase}.',
  'web.hyp.s2_mixed': 'Usually {phrase}, though at other times {contrast}.',
  'web.hyp.s4_nontie': 'A secondary function of {payoff} may also play a part.',
  'web.hyp.s4_tie': 'It may equally be maintained by {payoff}, as much as by {primary}.',
  'web.hyp.no_social': 'no social consequence is needed',
  'web.tagform.antecedent': JSON.stringify({ 'Demand placed': 'a demand is placed', 'Told no': 'told no' }),
  'web.tagform.consequence': JSON.stringify({
    'Task ended': 'the task ends',
    'Demand lowered': 'the demand is lowered',
    'Peer attention/reaction': 'peers react',
    'Adult attention given': 'a teacher responds',
  }),
};

/** Serves the pack; the request-scoped copy marks itself so a test can tell which map is current. */
export function serveHypothesisPack(engine: ScriptedEngine): void {
  engine.answers.get_web_prompt_text = (args) => ({
    ...HYPOTHESIS_PACK,
    served: args.servingRequest === undefined ? 'shared' : `request ${String(args.servingRequest)}`,
  });
  engine.answers.build_fba_hypothesis_prompt = (args) => [
    { role: 'system', content: 'You write FBA hypothesis statements.' },
    { role: 'user', content: JSON.stringify(args.input) },
  ];
}

/** A fresh module graph over a scripted native side that serves the hypothesis pack. */
export function installHypothesisEngine(): ScriptedEngine {
  vi.resetModules();
  const engine = installScriptedEngine();
  serveHypothesisPack(engine);
  return engine;
}

// The texts the interview pipeline stores on an interview or answers with.
export const MESSAGES = {
  metadataMissing: 'Extraction model metadata is unavailable.',
  notFound: 'Interview not found.',
  noSegments: 'This interview has no transcript segments.',
  stale: 'Analysis needs updating. Re-analyze transcript.',
  nothingAnalysable: 'No transcript sections could be analyzed. Retry failed sections.',
  fellBack: 'The written draft could not be generated; showing the structured summary instead.',
  inputsChanged: 'Draft inputs changed. Re-draft to apply them.',
  redraftStale: "This interview's analysis is out of date. Re-analyze it before re-drafting.",
  redraftFailed: (text: string) => `Re-draft failed: ${text}`,
  redraftCancelled: 'Re-draft cancelled.',
  noTranscript: 'This interview has no transcript.',
  lookupMissing: (id: string) => `interview ${id} not found`,
  lookupNoTranscript: (id: string) => `interview ${id} has no transcript to extract from`,
  lookupNoSecondSpeaker: (id: string) => `interview ${id} has no second speaker to swap`,
  lookupNoAudio: (id: string) => `interview ${id} has no audio to resume from`,
} as const;

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
